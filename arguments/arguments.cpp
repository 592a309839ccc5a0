/*
 * Turns command-line text into numbers in two stages: parseDecimal clamps what it reads to the
 * signed 32-bit range, then lowBits8 or lowBits16 cuts the result down by masking.
 */
#include "arguments.h"

#include <cstdint>
#include <limits>

namespace {

// True for the characters isspace accepts in the C locale.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int32_t parseDecimal(const char* text) {
    if (text == nullptr) return 0;
    while (isBlank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Accumulate the magnitude, stopping its growth just past the 32-bit range.
    constexpr std::int64_t kLimit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        // Clamping after each digit keeps the next multiplication by ten far inside 64 bits,
        // however long the text is.
        if (magnitude > kLimit) magnitude = kLimit;
    }
    // The limit is 2^31, so "-2147483648" comes out exact, while "2147483648" needs the cap below.
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::uint8_t lowBits8(std::int32_t value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xffu);
}

std::uint16_t lowBits16(std::int32_t value) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xffffu);
}
