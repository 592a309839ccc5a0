// Figures about a universe's steps over whole seconds of wall clock.
#include "sim/step_statistics.h"

#include <gtest/gtest.h>

using namespace quorel;

namespace {

using std::chrono::milliseconds;
using Clock = StepStatistics::Clock;
// Feeds StepStatistics invented step durations and times counted from this fixed start, so no test
// waits on the real clock. stepped() and dropped() add to the open second, tick() closes it once
// it has lasted a whole second and tells whether the pace changed, and report() gives the figures
// of the last closed second beside the running totals.
const Clock::time_point T0{std::chrono::seconds(1000)};

TEST(StepStatistics, ASecondReportsRateFactorAndStepTimes) {
    StepStatistics stats(T0);
    // 50 steps of 0.01 s in the second, taking 1 ms each but one of 7 ms.
    for (int i = 0; i < 49; ++i) stats.stepped(milliseconds(1), 0.01);
    stats.stepped(milliseconds(7), 0.01);
    EXPECT_EQ(stats.tick(T0 + milliseconds(999)), StepStatistics::Change::NONE);
    EXPECT_EQ(stats.report().realTimeFactor, 0.0);  // no second closed yet
    EXPECT_EQ(stats.tick(T0 + milliseconds(1000)), StepStatistics::Change::NONE);
    const WorldStatistics r = stats.report();
    EXPECT_EQ(r.steps, 50u);
    EXPECT_NEAR(r.simulatedSeconds, 0.5, 1e-12);
    EXPECT_NEAR(r.realTimeFactor, 0.5, 1e-12);
    EXPECT_NEAR(r.stepsPerSecond, 50, 1e-9);
    // 49 steps of 1 ms and one of 7 ms make 56 ms, so 1.12 ms a step.
    EXPECT_NEAR(r.meanStepSeconds, 0.056 / 50, 1e-12);
    EXPECT_NEAR(r.largestStepSeconds, 0.007, 1e-12);
    // Half of real time alone is not being behind; no step was dropped.
    EXPECT_FALSE(r.behind);
}

TEST(StepStatistics, FallingBehindAndCatchingUpAreToldOnceEach) {
    StepStatistics stats(T0);
    struct Second {
        std::uint64_t dropped;
        StepStatistics::Change change;
    } seconds[] = {
        {0, StepStatistics::Change::NONE},        {3, StepStatistics::Change::FELL_BEHIND},
        {5, StepStatistics::Change::NONE},        {1, StepStatistics::Change::NONE},
        {0, StepStatistics::Change::CAUGHT_UP},   {0, StepStatistics::Change::NONE},
        {2, StepStatistics::Change::FELL_BEHIND},
    };
    int at = 0;
    for (const Second& s : seconds) {
        SCOPED_TRACE(testing::Message() << "second " << at);
        stats.stepped(milliseconds(1), 0.01);
        stats.dropped(s.dropped);
        // The increment comes first, so the seconds close at 1 to 7 s after T0.
        EXPECT_EQ(stats.tick(T0 + std::chrono::seconds(++at)), s.change);
        EXPECT_EQ(stats.report().behind, s.dropped > 0);
    }
    // 3 + 5 + 1 + 2, summed over all the seconds.
    EXPECT_EQ(stats.report().droppedSteps, 11u);
}

TEST(StepStatistics, RestartForgetsTheSecondButNotTheTotals) {
    StepStatistics stats(T0);
    for (int i = 0; i < 10; ++i) stats.stepped(milliseconds(2), 0.01);
    // The open second now starts at 600 ms, so it closes at 1600 ms and not at 1000 ms.
    stats.restart(T0 + milliseconds(600));
    stats.stepped(milliseconds(1), 0.01);
    EXPECT_EQ(stats.tick(T0 + milliseconds(1500)), StepStatistics::Change::NONE);
    EXPECT_EQ(stats.report().realTimeFactor, 0.0);  // the restarted second is not over
    stats.tick(T0 + milliseconds(1600));
    EXPECT_EQ(stats.report().steps, 11u);
    // Only the one step after the restart counts here: 0.01 s simulated in one second. The total
    // above still has all 11.
    EXPECT_NEAR(stats.report().realTimeFactor, 0.01, 1e-12);
    EXPECT_NEAR(stats.report().largestStepSeconds, 0.001, 1e-12);
}

}  // namespace
