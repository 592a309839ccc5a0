// Bodies of sizes ODE cannot step: ODE's own failure (its assertions, which
// would abort the process) stops the universe, and the caller learns why
// through the usual exception of a stopped universe.
#include <gtest/gtest.h>
#include <quorel/quorel.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace quorel;

namespace {

struct TinyBody {
    const char* what;
    double edges[3];  // a sphere when the last two are 0
};

const TinyBody TINY[] = {
    {"sphere of radius 1e-154", {1e-154, 0, 0}},
    {"box of edges 1e-160", {1e-160, 1e-160, 1e-160}},
};

std::unique_ptr<Body> make(World& world, const TinyBody& c) {
    if (c.edges[1] == 0) return std::make_unique<Sphere>(world, c.edges[0], 1.0);
    return std::make_unique<Box>(world, c.edges[0], c.edges[1], c.edges[2], 1.0);
}

// The message of what `run` throws, "" when it throws nothing.
template <class F>
std::string thrown(F run) {
    try {
        run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(OdeFailure, StepInTheCallersThreadThrowsInsteadOfAborting) {
    for (const TinyBody& c : TINY) {
        SCOPED_TRACE(c.what);
        World world(0, 0, -9.8);
        auto body = make(world, c);
        (void)body->setPosition(0, 0, 1);
        const std::string why = thrown([&] {
            for (int i = 0; i < 100; ++i) (void)world.step(1);
        });
        EXPECT_NE(why.find("ODE"), std::string::npos) << why;
        // The universe stays usable for what does not step it.
        EXPECT_NO_THROW((void)world.source()->latest());
    }
}

TEST(OdeFailure, SimulationThreadStopsAndStopSaysWhy) {
    for (const TinyBody& c : TINY) {
        SCOPED_TRACE(c.what);
        World world(0, 0, -9.8);
        auto body = make(world, c);
        (void)body->setPosition(0, 0, 1);
        world.pause();
        ASSERT_TRUE(world.start().ok());
        // Single steps, one at a time, until one fails.
        bool stepped = true;
        for (int i = 0; i < 100 && stepped; ++i) stepped = world.stepOnce();
        EXPECT_FALSE(stepped);
        const std::string why = thrown([&] { world.stop(); });
        EXPECT_NE(why.find("ODE"), std::string::npos) << why;
    }
}

}  // namespace
