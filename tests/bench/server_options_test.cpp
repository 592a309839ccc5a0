// The bench server's command line: what is refused, and the grid geometry
// derived from it.
#include "server_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bench::BenchScene;
using bench::BenchServerOptions;

// Puts the program name in front, as argv[0], so callers list just the arguments. The options come
// back even after a refusal, so a caller that cares must pass ok.
BenchServerOptions parsed(std::vector<const char*> args, bool* ok = nullptr) {
    args.insert(args.begin(), "bench_server");
    BenchServerOptions o;
    std::string error;
    const bool good = bench::parseBenchServerOptions(static_cast<int>(args.size()), args.data(), &o, &error);
    if (ok != nullptr) *ok = good;
    return o;
}

TEST(BenchServerOptions, RefusesWhatItCannotRead) {
    const std::vector<std::vector<const char*>> cases = {
        {},
        {"many"},
        {"-1"},
        {"10", "--span"},
        {"10", "--span", "0"},
        {"10", "--edge", "nan"},
        {"10", "--port", "70000"},
        {"10", "--debug", "256"},
        {"10", "--frobnicate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.empty() ? "(nothing)" : c.back());
        // Starts true so that the check passes only if parsing reports the refusal.
        bool ok = true;
        parsed(c, &ok);
        EXPECT_FALSE(ok);
    }
}

TEST(BenchServerOptions, GridGeometryFollowsTheCountAndSpan) {
    // The grid is the smallest square that holds the count, and n columns have n - 1 gaps. For
    // 100000, 316 * 316 = 99856 is too few, so 317 columns give a pitch of 16 / 316. An explicit
    // pitch or edge replaces the derived one: 1024 boxes would otherwise get 16 / 31.
    struct Case {
        std::vector<const char*> args;
        float pitch, edge;
    } cases[] = {
        {{"4"}, 16.0f, 0.4f},                        // 2 x 2 across 16: pitch 16, edge capped at 0.4
        {{"100000"}, 16.0f / 316, 0.6f * 16 / 316},  // 317 columns: edge 0.6 of the pitch
        {{"100", "--span", "3"}, 3.0f / 9, 0.2f},    // 10 columns across 3
        {{"1024", "--pitch", "0.5", "--edge", "0.4"}, 0.5f, 0.4f},
        {{"1"}, 16.0f, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const BenchServerOptions o = parsed(c.args);
        EXPECT_NEAR(bench::gridPitch(o), c.pitch, 1e-5);
        EXPECT_NEAR(bench::boxEdge(o), c.edge, 1e-5);
    }
}

}  // namespace
