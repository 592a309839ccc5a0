/*
 * Checks decimal parsing in two stages: the text becomes a 32-bit value clamped at the type's
 * limits, then its low 8 and low 16 bits are taken as separate results.
 */
#include "arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct Case {
    const char* text;
    std::int32_t value;
    std::uint8_t debugLevel;
    std::uint16_t port;
};

// Columns are the text, the clamped value, then its low 8 and 16 bits. 70000 is 273 * 256 + 112
// and 65536 + 4464, hence 112 and 4464. Parsing stops at the first character that doesn't fit, so
// "12abc" gives 12 and "- 5" gives 0.
const Case kCases[] = {
    {"7", 7, 7, 7},
    {"300", 300, 44, 300},
    {"256", 256, 0, 256},
    {"260", 260, 4, 260},
    {"-256", -256, 0, 65280},
    {"4 5", 4, 4, 4},
    {"abc", 0, 0, 0},
    {" +12", 12, 12, 12},
    {"\t\n\v\f\r 42", 42, 42, 42},
    {"-1", -1, 255, 65535},
    {"12abc", 12, 12, 12},
    {"00012", 12, 12, 12},
    {"", 0, 0, 0},
    {"+", 0, 0, 0},
    {"- 5", 0, 0, 0},
    {"+-5", 0, 0, 0},
    {"1500", 1500, 220, 1500},
    {"65536", 65536, 0, 0},
    {"70000", 70000, 112, 4464},
    {"2147483647", kMax, 255, 65535},
    {"2147483648", kMax, 255, 65535},
    {"99999999999999999999999", kMax, 255, 65535},
    {"-2147483648", kMin, 0, 0},
    {"-2147483649", kMin, 0, 0},
    {"-99999999999999999999999", kMin, 0, 0},
};

TEST(Arguments, DecimalNumbersClampThenNarrow) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const std::int32_t v = parseDecimal(c.text);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(lowBits8(v), c.debugLevel);
        EXPECT_EQ(lowBits16(v), c.port);
    }
}

TEST(Arguments, MissingTextReadsAsZero) {
    EXPECT_EQ(parseDecimal(nullptr), 0);
}

}  // namespace
