/*
 * Turns bytes into a Json tree by recursive descent, with one cursor that only moves forward, and
 * writes strings back out quoted. readJson() runs a Reader, whose value() picks a parser from the
 * first byte; object() and array() call value() again for what they hold. A step that fails
 * records the reason with the cursor's byte offset and returns false, and its callers pass that up
 * at once, so the first failure is the one reported. The Reader holds pointers into the caller's
 * buffer, which must stay in place during the read.
 */
#include "json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorel::web {

// A linear search in text order, so the first of two equal names wins. A value that is not an
// object gives null, so callers need not test the type first. The pointer leads into this value
// and lasts only while its members are left unchanged.
const Json* Json::member(const char* name) const {
    if (type != Object) return nullptr;
    for (const auto& m : members)
        if (m.first == name) return &m.second;
    return nullptr;
}

namespace {

class Reader {
  public:
    Reader(const char* data, std::size_t size) : p_(data), begin_(data), end_(data + size) {}

    bool document(Json& out) {
        if (!value(out, 0)) return false;
        blanks();
        return p_ == end_ || fail("unexpected text after the value");
    }

    std::string reason;

  private:
    const char* p_;
    const char* begin_;
    const char* end_;

    // Returns false in every case, so that a parser can end with "return fail(...)". The offset is
    // counted from 0 at the cursor, so a parser must not move past the faulty byte before calling
    // it.
    bool fail(const char* what) {
        reason = std::string(what) + " at byte " + std::to_string(p_ - begin_);
        return false;
    }

    void blanks() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    // Compares just the word's own length: "truex" passes here, and the leftover "x" is refused by
    // the caller, which expects a comma, a closing bracket or the end.
    bool literal(const char* word) {
        const std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0)
            return fail("unknown literal");
        p_ += n;
        return true;
    }

    // depth is the number of arrays and objects around this value. It starts at 0 and the
    // outermost container gets 1, so 16 nested arrays are read and the 17th is refused, which
    // bounds the recursion on the stack. out must be fresh, because the parsers append to its
    // text, items and members.
    bool value(Json& out, int depth) {
        blanks();
        if (p_ == end_) return fail("expected a value");
        switch (*p_) {
            case '{':
                return object(out, depth + 1);
            case '[':
                return array(out, depth + 1);
            case '"':
                out.type = Json::String;
                return string(out.text);
            case 't':
                out.type = Json::Bool, out.boolean = true;
                return literal("true");
            case 'f':
                out.type = Json::Bool, out.boolean = false;
                return literal("false");
            case 'n':
                out.type = Json::Null;
                return literal("null");
            default:
                out.type = Json::Number;
                return number(out.number);
        }
    }

    bool object(Json& out, int depth) {
        if (depth > MAX_JSON_DEPTH) return fail("nested too deep");
        out.type = Json::Object;
        ++p_;
        blanks();
        // The empty object is accepted here and not in the loop, where a name must follow each
        // comma; so {"a":1,} is refused.
        if (p_ < end_ && *p_ == '}') return ++p_, true;
        for (;;) {
            blanks();
            std::pair<std::string, Json> m;
            if (p_ == end_ || *p_ != '"') return fail("expected a member name");
            if (!string(m.first)) return false;
            blanks();
            if (p_ == end_ || *p_ != ':') return fail("expected ':'");
            ++p_;
            // depth goes on unchanged, since value() itself adds one when the member is a
            // container.
            if (!value(m.second, depth)) return false;
            out.members.push_back(std::move(m));
            blanks();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ < end_ && *p_ == '}') return ++p_, true;
            return fail("expected ',' or '}'");
        }
    }

    bool array(Json& out, int depth) {
        if (depth > MAX_JSON_DEPTH) return fail("nested too deep");
        out.type = Json::Array;
        ++p_;
        blanks();
        if (p_ < end_ && *p_ == ']') return ++p_, true;
        for (;;) {
            Json item;
            if (!value(item, depth)) return false;
            out.items.push_back(std::move(item));
            blanks();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ < end_ && *p_ == ']') return ++p_, true;
            return fail("expected ',' or ']'");
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool number(double& out) {
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ == end_ || !digit(*p_)) return fail("expected a value");
        // A leading zero must stand alone: of "012" only the 0 is taken, and the remaining "12"
        // makes the caller fail.
        if (*p_ == '0')
            ++p_;
        else
            while (p_ < end_ && digit(*p_)) ++p_;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !digit(*p_)) return fail("expected a digit");
            while (p_ < end_ && digit(*p_)) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return fail("expected a digit");
            while (p_ < end_ && digit(*p_)) ++p_;
        }
        // Copied to get a terminating null, which strtod needs and the buffer need not have. The
        // digits were checked above, so forms strtod would also take, such as "0x10" or "inf", do
        // not reach it.
        const std::string text(start, p_);
        out = std::strtod(text.c_str(), nullptr);
        // A well-formed number can still be too large for a double: 1e999 becomes infinity and is
        // refused.
        if (!std::isfinite(out)) return fail("number out of range");
        return true;
    }

    // Puts the high bits in the lead byte and six bits in each following byte: 0x20AC becomes E2
    // 82 AC.
    static void appendUtf8(std::string& out, unsigned long c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    bool hex4(unsigned long& out) {
        // Checking for all four digits first lets the loop read without testing the end each time.
        if (end_ - p_ < 4) return fail("short \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            const char c = *p_;
            const int v = digit(c)                 ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
            if (v < 0) return fail("bad \\u escape");
            out = out * 16 + static_cast<unsigned long>(v);
        }
        return true;
    }

    bool escape(std::string& out) {
        if (p_ == end_) return fail("unterminated string");
        const char c = *p_++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += c;
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                return fail("bad escape");
        }
        unsigned long code = 0;
        if (!hex4(code)) return false;
        // A low surrogate is valid only as the second half of a pair, which is read below, so one
        // met first is an error.
        if (code >= 0xDC00 && code < 0xE000) return fail("lone low surrogate");
        if (code >= 0xD800 && code < 0xDC00) {
            unsigned long low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("lone high surrogate");
            p_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low >= 0xE000) return fail("lone high surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, code);
        return true;
    }

    // One UTF-8 sequence starting at p_ (a byte of 0x80 or more), checked.
    bool utf8(std::string& out) {
        const unsigned char c = static_cast<unsigned char>(*p_);
        int more = 0;
        unsigned long code = 0, min = 0;
        // The lead byte gives the number of bytes to follow and the smallest code that needs that
        // length. Left out are 80 to BF (continuation bytes), C0 and C1 (they could only start
        // overlong forms) and F5 up (past 0x10FFFF).
        if (c >= 0xC2 && c <= 0xDF)
            more = 1, code = c & 0x1F, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2, code = c & 0x0F, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3, code = c & 0x07, min = 0x10000;
        else
            return fail("not UTF-8");
        // The sequence takes more + 1 bytes, so having just `more` left means it is cut short.
        if (end_ - p_ <= more) return fail("not UTF-8");
        for (int i = 1; i <= more; ++i) {
            const unsigned char k = static_cast<unsigned char>(p_[i]);
            if ((k & 0xC0) != 0x80) return fail("not UTF-8");
            code = (code << 6) | (k & 0x3F);
        }
        // Refuses what the byte patterns let through: overlong forms (E0 80 AF decodes to 0x2F,
        // below 0x800), codes past the Unicode range, and surrogates.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return fail("not UTF-8");
        out.append(p_, static_cast<std::size_t>(more + 1));
        p_ += more + 1;
        return true;
    }

    // Expects the cursor on the opening quote and leaves it after the closing one. Decoded text is
    // appended to out, which on failure keeps the part read so far.
    bool string(std::string& out) {
        ++p_;  // the opening quote
        for (;;) {
            if (p_ == end_) return fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') return ++p_, true;
            if (c < 0x20) return fail("control character in a string");
            if (c == '\\') {
                ++p_;
                if (!escape(out)) return false;
            } else if (c >= 0x80) {
                if (!utf8(out)) return false;
            } else {
                out += static_cast<char>(c);
                ++p_;
            }
        }
    }
};

}  // namespace

bool readJson(const char* data, std::size_t size, Json& out, std::string& reason) {
    Reader reader(data, size);
    // Clears what an earlier read left, since the parsers append. After a failure out may hold a
    // partly read value, so only the return value tells whether to use it.
    out = Json();
    if (reader.document(out)) return true;
    reason = reader.reason;
    return false;
}

void appendJsonString(std::string& out, const std::string& s) {
    out += '"';
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            // The escape is six characters and a null, which fits in eight.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    out += '"';
}

}  // namespace quorel::web
