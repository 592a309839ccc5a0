/*
 * Builds the four NATS subjects of a named world, after checking that the name can stand as a
 * single subject token.
 */
#include "subjects.h"

namespace quorel::nats {

namespace {

constexpr std::size_t MAX_NAME = 200;

// A dot would split the name into two tokens, and "*" and ">" are NATS wildcards, so none of them
// is let in.
bool tokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool validName(const std::string& name) {
    if (name.empty() || name.size() > MAX_NAME) return false;
    for (char c : name)
        if (!tokenChar(c)) return false;
    return true;
}

Status subjectsFor(const std::string& name, Subjects& out) {
    if (name.empty()) return Status::failure("empty name: a name is one or more of A-Z a-z 0-9 _ -");
    if (name.size() > MAX_NAME)
        return Status::failure("name of " + std::to_string(name.size()) + " bytes: at most " +
                               std::to_string(MAX_NAME));
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (tokenChar(name[i])) continue;
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Bytes that do not print are shown by number: "a b" reports byte 32 at 1.
        const std::string shown =
            (c >= 0x21 && c < 0x7f) ? std::string("'") + name[i] + "'" : "byte " + std::to_string(c);
        return Status::failure("name: " + shown + " at " + std::to_string(i) +
                               " is not one of A-Z a-z 0-9 _ -");
    }
    const std::string base = "quorel." + name + ".";
    // Filled by position, so the order must match the fields of Subjects. The name "demo" gives
    // "quorel.demo.frames" first.
    out = {base + "frames", base + "keyframe", base + "meshes", base + "scene"};
    return {};
}

}  // namespace quorel::nats
