// quorel-serve's table: the settings each option stores and their bounds.
#include "serve_options.h"

#include <gtest/gtest.h>

using namespace quorel;

namespace {

// The argument list and the Program last only for this call. The results come back through the
// returned Parsed and through the options, which the caller owns.
cli::Parsed parseServe(std::vector<const char*> args, ServeOptions& o) {
    args.insert(args.begin(), "quorel-serve");
    const cli::Program p = serveProgram(o);
    return cli::parse(p, static_cast<int>(args.size()), args.data());
}

// Only the operand is given, so whatever is found afterwards is a default. The size limit is 64 *
// 2^20 = 67108864 bytes.
TEST(ServeOptions, DefaultsAreTheDemoServersPortAndEveryInterface) {
    ServeOptions o;
    ASSERT_EQ(parseServe({"w.sdf"}, o).outcome, cli::Parsed::RUN);
    EXPECT_EQ(o.port, 1500);
    EXPECT_EQ(o.bind, "0.0.0.0");
    EXPECT_EQ(o.debug, 0);
    // The tests check that the rate was not given, and leave its default value open.
    EXPECT_FALSE(o.rateGiven);
    EXPECT_EQ(o.maxBytes, 64ull << 20);
}

// Port 0 and debug 255 lie at the ends of their ranges, so both bounds are shown to be included.
// 1K is stored as 1024 bytes.
TEST(ServeOptions, EachOptionStoresItsSetting) {
    ServeOptions o;
    const cli::Parsed p = parseServe({"--port", "0", "--bind", "127.0.0.1", "--debug", "255", "--rate", "0.5",
                                      "--max-size", "1K", "w.urdf"},
                                     o);
    ASSERT_EQ(p.outcome, cli::Parsed::RUN) << p.reason;
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.bind, "127.0.0.1");
    EXPECT_EQ(o.debug, 255);
    EXPECT_TRUE(o.rateGiven);
    EXPECT_EQ(o.rate, 0.5);
    EXPECT_EQ(o.maxBytes, 1024u);
}

// 65536 and 256 are one above their limits, and -1 is one below. The IPv6 loopback address is
// refused because --bind takes IPv4 only.
TEST(ServeOptions, OutOfRangeValuesAreUsageErrors) {
    struct Case {
        std::vector<const char*> args;
        const char* reason;
    } cases[] = {
        {{"w.sdf", "--port", "abc"}, "--port abc: not a whole number from 0 to 65535"},
        {{"w.sdf", "--port", "65536"}, "--port 65536: not a whole number from 0 to 65535"},
        {{"w.sdf", "--debug", "256"}, "--debug 256: not a whole number from 0 to 255"},
        {{"w.sdf", "--debug", "-1"}, "--debug -1: not a whole number from 0 to 255"},
        {{"w.sdf", "--rate", "0"}, "--rate 0: not a number above 0 and at most 1e+06"},
        {{"w.sdf", "--rate", "-2"}, "--rate -2: not a number above 0 and at most 1e+06"},
        {{"w.sdf", "--bind", "::1"}, "--bind ::1: not a dotted IPv4 address, nor a name of this machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // New options for each row, so an earlier row's settings cannot affect this one.
        ServeOptions o;
        const cli::Parsed p = parseServe(c.args, o);
        EXPECT_EQ(p.outcome, cli::Parsed::USAGE_ERROR);
        EXPECT_EQ(p.reason, c.reason);
    }
}

}  // namespace
