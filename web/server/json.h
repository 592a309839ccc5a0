// A small strict JSON reader for what clients send (a few short objects),
// and the writing of JSON strings. Pure: no allocation beyond the value
// read, bounded depth, never throws.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorel::web {

// Deepest nesting of arrays and objects read.
constexpr int MAX_JSON_DEPTH = 16;

struct Json {
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;                            // Array
    std::vector<std::pair<std::string, Json>> members;  // Object, in text order

    // The member named `name` of an object (the first one), or null.
    const Json* member(const char* name) const;
};

// Reads `size` bytes as one JSON value with only blanks around it. Returns
// false with a reason ("expected ':' at byte 12") when they are not one,
// nest deeper than MAX_JSON_DEPTH, or a string is not valid UTF-8.
bool readJson(const char* data, std::size_t size, Json& out, std::string& reason);

// Appends `s` to `out` as a JSON string, quoted, escaping what must be.
void appendJsonString(std::string& out, const std::string& s);

}  // namespace quorel::web
