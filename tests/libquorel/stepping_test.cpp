// Stepping under the user's control: the per-step callback, statistics,
// pause, single steps and the real-time factor.
#include <gtest/gtest.h>
#include <quorel/quorel.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "resources.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"
#include "world_fixture.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::waitUntil;

// Long enough for a few whole seconds of statistics on a loaded machine.
constexpr auto PATIENCE = 30s;

// Number of times `needle` occurs in `text`.
int occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST_F(WorldTest, StatisticsCountWhatAdvanceRan) {
    Sphere ball(univers, 0.1f, 1.0f);
    advanceSeconds(2.5);
    const WorldStatistics s = univers.statistics();
    EXPECT_EQ(s.steps, 250u);
    EXPECT_EQ(s.steps, univers.steps());
    EXPECT_NEAR(s.simulatedSeconds, 2.5, 1e-9);
    EXPECT_EQ(s.droppedSteps, 0u);
    EXPECT_FALSE(s.paused);
    EXPECT_FALSE(s.behind);
}

TEST_F(WorldTest, CallbackRunsBeforeEachStepOfAdvance) {
    std::uint64_t calls = 0;
    bool inOrder = true;
    univers.onStep([&](World& u) {
        inOrder = inOrder && u.steps() == calls;  // step `calls` has not run yet
        ++calls;
    });
    ASSERT_TRUE(univers.step(7));
    ASSERT_TRUE(univers.stepOnce());
    EXPECT_EQ(calls, 8u);
    EXPECT_TRUE(inOrder);
    univers.onStep(nullptr);
    ASSERT_TRUE(univers.step(3));
    EXPECT_EQ(calls, 8u);
}

TEST_F(WorldTest, CallbackRunsInTheSimulationThread) {
    std::atomic<int> calls{0};
    std::atomic<bool> elsewhere{true};
    const std::thread::id test = std::this_thread::get_id();
    univers.onStep([&](World&) {
        if (std::this_thread::get_id() == test) elsewhere = false;
        ++calls;
    });
    EXPECT_TRUE(univers.start().ok());
    EXPECT_TRUE(waitUntil([&] { return calls >= 5; }, PATIENCE));
    univers.stop();
    EXPECT_TRUE(elsewhere);
}

// Whatever a callback calls on its universe and its bodies returns without
// waiting for the lock its thread holds; what would step, start or stop from
// inside a step does nothing.
TEST_F(WorldTest, CallbackCallsTheUniversAndItsBodiesWithoutDeadlock) {
    Sphere ball(univers, 0.1f, 1.0f);
    struct Seen {
        bool advanced = true, steppedOnce = true, startedInside = true;
        std::uint64_t steps = 0;
        double x = 0;
    };
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "simulation thread" : "step()");
        std::atomic<int> calls{0};
        Seen seen;
        univers.onStep([&](World& u) {
            if (calls > 0) return;
            seen.advanced = u.step(1).ok();
            seen.steppedOnce = u.stepOnce();
            EXPECT_FALSE(u.start().ok());
            u.stop();
            seen.startedInside = u.started() != threaded;
            seen.steps = u.statistics().steps;
            EXPECT_TRUE(u.setGravity(0, 0, -9.81).ok());
            EXPECT_TRUE(ball.setPosition(3, 0, 0).ok());
            seen.x = ball.record().position[0];
            EXPECT_TRUE(u.setRealTimeFactor(1.0).ok());
            ++calls;
        });
        if (threaded) {
            EXPECT_TRUE(univers.start().ok());
            ASSERT_TRUE(waitUntil([&] { return calls > 0; }, PATIENCE));
            univers.stop();
        } else {
            ASSERT_TRUE(univers.step(1));
        }
        EXPECT_FALSE(seen.advanced);
        EXPECT_FALSE(seen.steppedOnce);
        EXPECT_FALSE(seen.startedInside) << "start() and stop() did nothing";
        EXPECT_EQ(seen.x, 3.0);
    }
}

// A callback that throws stops the simulation at that step, and the
// exception reaches whoever steps: step() (and stepOnce()) in the caller's
// thread, stop() for a started world; once reported, it is gone and the
// world steps on without the callback.
TEST_F(WorldTest, ACallbackThatThrowsStopsTheWorldAndIsReportedOnce) {
    struct Case {
        const char* name;
        bool threaded;
    } cases[] = {{"step()", false}, {"simulation thread", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> calls{0};
        const std::uint64_t before = univers.steps();
        univers.onStep([&](World&) {
            if (++calls == 2) throw std::runtime_error("controller failed");
        });
        if (!c.threaded) {
            EXPECT_THROW((void)univers.step(5), std::runtime_error);
            EXPECT_EQ(univers.steps(), before + 1) << "the step the callback threw before is not run";
        } else {
            ASSERT_TRUE(univers.start().ok());
            ASSERT_TRUE(waitUntil([&] { return calls >= 2; }, PATIENCE));
            // The thread stopped stepping at the throw: the count stays.
            const std::uint64_t at = univers.steps();
            EXPECT_EQ(at, before + 1);
            try {
                univers.stop();
                ADD_FAILURE() << "stop() did not report the callback's exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "controller failed");
            }
            EXPECT_FALSE(univers.started());
        }
        EXPECT_EQ(calls, 2);
        EXPECT_TRUE(univers.step(3).ok()) << "reported once, then the world steps on without it";
        EXPECT_EQ(calls, 2);
        univers.stop();  // nothing more to report
    }
}

// A callback slower than the step: the simulation falls behind the wall
// clock, drops steps, runs below real time and says so once.
TEST_F(WorldTest, SlowCallbackDropsStepsAndSaysSoOnce) {
    univers.onStep([](World&) { std::this_thread::sleep_for(25ms); });
    const int level = logLevel();
    setLogHandler(1);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(univers.start().ok());
    // Three whole seconds behind: each closed second gives a new factor.
    int secondsBehind = 0;
    double lastFactor = 0;
    const bool behind = waitUntil(
        [&] {
            const WorldStatistics s = univers.statistics();
            if (s.behind && s.realTimeFactor != lastFactor) ++secondsBehind;
            lastFactor = s.realTimeFactor;
            return secondsBehind >= 3;
        },
        PATIENCE);
    const WorldStatistics s = univers.statistics();
    univers.stop();
    setLogHandler(level);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(behind);
    EXPECT_GT(s.droppedSteps, 0u);
    EXPECT_LT(s.realTimeFactor, 1.0);
    EXPECT_GT(s.meanStepSeconds, 0.02);
    EXPECT_GE(s.largestStepSeconds, s.meanStepSeconds);
    EXPECT_EQ(occurrences(out, "falls behind"), 1) << out;
}

// Paused, the thread runs only the single steps asked for, each whole before
// stepOnce() returns; resumed, it steps on its own again.
TEST_F(WorldTest, PausedThreadRunsOnlySingleSteps) {
    Sphere ball(univers, 0.1f, 1.0f);
    EXPECT_FALSE(univers.stepOnce() && univers.started());
    const std::uint64_t before = univers.steps();  // the step just run by hand
    EXPECT_TRUE(univers.start().ok());
    univers.pause();
    EXPECT_TRUE(univers.paused());
    ASSERT_TRUE(univers.stepOnce());  // the thread has paused once this returns
    const std::uint64_t paused = univers.steps();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(univers.stepOnce());
    EXPECT_EQ(univers.steps(), paused + 3);
    EXPECT_TRUE(univers.statistics().paused);
    univers.resume();
    EXPECT_FALSE(univers.stepOnce()) << "running, not paused";
    EXPECT_TRUE(waitUntil([&] { return univers.steps() > paused + 10; }, PATIENCE));
    univers.stop();
    EXPECT_GT(before, 0u);
}

TEST_F(WorldTest, StartedPausedItStepsOnlyWhenAsked) {
    univers.pause();
    EXPECT_TRUE(univers.start().ok());
    ASSERT_TRUE(univers.stepOnce());
    ASSERT_TRUE(univers.stepOnce());
    EXPECT_EQ(univers.steps(), 2u);
    EXPECT_EQ(snapshotOf(univers)->steps, 2u);
    univers.stop();
}

// The figures of the second closed after the first whole one, left out as
// it holds the start-up. Asking for figures all along while the thread may
// run flat out also shows that it lets others have the lock.
WorldStatistics secondSecond(World& univers) {
    int seconds = 0;
    WorldStatistics last;
    const bool closed = waitUntil(
        [&] {
            const WorldStatistics now = univers.statistics();
            if (now.realTimeFactor != last.realTimeFactor) ++seconds;
            last = now;
            return seconds >= 2;
        },
        PATIENCE);
    return closed ? last : WorldStatistics{};
}

// Paced at a factor, the simulation never runs faster than asked, nor
// slower unless it fell behind (a loaded machine waking it late: steps
// dropped in that second).
TEST(Stepping, RealTimeFactorSetsThePace) {
    struct Case {
        double factor;
        double low, high;  // accepted real-time factors over a second
    } cases[] = {{0.5, 0.4, 0.6}, {2.0, 1.6, 2.4}, {AS_FAST_AS_POSSIBLE, 4.0, HUGE_VAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "factor " << c.factor);
        World univers(0, 0, -9.81);
        Sphere ball(univers, 0.1f, 1.0f);  // flying for ever: every step is stepped
        ASSERT_TRUE(univers.setRealTimeFactor(c.factor));
        EXPECT_EQ(univers.realTimeFactor(), c.factor);
        EXPECT_TRUE(univers.start().ok());
        const WorldStatistics s = secondSecond(univers);
        univers.stop();
        EXPECT_LE(s.realTimeFactor, c.high);
        EXPECT_TRUE(s.behind || s.realTimeFactor >= c.low) << "factor " << s.realTimeFactor;
    }
}

TEST_F(WorldTest, GravityMustBeFinite) {
    Sphere ball(univers, 0.1f, 1.0f);
    EXPECT_FALSE(univers.setGravity(0, std::nan(""), 0).ok());
    EXPECT_FALSE(univers.setGravity(HUGE_VAL, 0, 0).ok());
    advanceSeconds(1);
    EXPECT_NEAR(ball.linearVelocity().z, GRAVITY, 1e-9);
    EXPECT_EQ(ball.linearVelocity().x, 0);
}

TEST_F(WorldTest, RealTimeFactorMustBePositive) {
    for (double bad : {0.0, -1.0, std::nan(""), -HUGE_VAL}) {
        SCOPED_TRACE(testing::Message() << bad);
        EXPECT_FALSE(univers.setRealTimeFactor(bad).ok());
        EXPECT_EQ(univers.realTimeFactor(), 1.0);
    }
}

}  // namespace
