#include "debug_argument.h"

#include <cctype>
#include <cstdint>

unsigned char readDebugLevel(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // The magnitude saturates just past the 32-bit range, so a longer number
    // reads as the nearest limit, as the viewer reads its numbers.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
    std::int64_t magnitude = 0;
    for (; std::isdigit(*p); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit) magnitude = limit;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<unsigned char>(static_cast<std::uint32_t>(value) & 0xFFu);
}
