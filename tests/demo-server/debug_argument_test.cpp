// Reading the demonstration server's debug level from its argument.
#include "debug_argument.h"

#include <gtest/gtest.h>

namespace {

TEST(DebugArgument, ReadsDecimalNumbersKeepingTheirLowEightBits) {
    struct Case {
        const char* text;
        int level;
    } cases[] = {
        {"3", 3},
        {"0", 0},
        {"255", 255},
        {"256", 0},
        {"260", 4},
        {"-1", 255},
        {"-256", 0},
        {"+7", 7},
        {"  \t12", 12},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {" - 3", 0},
        {"4 5", 4},
        {"2147483647", 255},
        {"2147483648", 255},  // beyond the 32-bit range: its upper limit
        {"1000000000000000000004", 255},
        {"-2147483648", 0},
        {"-99999999999", 0},  // below it: its lower limit
    };
    for (const Case& c : cases) EXPECT_EQ(readDebugLevel(c.text), c.level) << '"' << c.text << '"';
}

}  // namespace
