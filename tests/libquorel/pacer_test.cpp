// When a running universe steps: paced at a real-time factor, as fast as
// possible, or paused.
#include "sim/pacer.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quorel;

namespace {

using std::chrono::milliseconds;
using Clock = Pacer::Clock;
// A fixed instant handed in by each test, so the results never depend on when the test runs.
const Clock::time_point T0{std::chrono::seconds(1000)};
constexpr double STEP = 0.01;
constexpr double AS_FAST = std::numeric_limits<double>::infinity();

// Steps due over `ms` milliseconds of wall clock, waking every millisecond.
int stepsOver(Pacer& pacer, Clock::time_point from, int ms) {
    // The instants run from 0 to ms - 1: a step falling exactly at the end of the span is not
    // counted.
    int steps = 0;
    for (int t = 0; t < ms; ++t) steps += pacer.due(from + milliseconds(t));
    return steps;
}

TEST(Pacer, FactorSetsStepsPerWallSecond) {
    // A step lasts 0.01 / factor wall seconds and the first is due at once: at factor 2 they fall
    // at 0, 5, ... 995 ms, which makes 200.
    struct Case {
        double factor;
        int steps;  // over one wall second, at 0.01 s a step
    } cases[] = {{1.0, 100}, {0.5, 50}, {2.0, 200}, {0.1, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "factor " << c.factor);
        Pacer pacer(STEP, c.factor, 4, T0);
        EXPECT_EQ(stepsOver(pacer, T0, 1000), c.steps);
        EXPECT_EQ(pacer.dropped(), 0u);
    }
}

TEST(Pacer, AsFastAsPossibleIsAlwaysDue) {
    Pacer pacer(STEP, AS_FAST, 4, T0);
    EXPECT_EQ(pacer.due(T0), 1);
    EXPECT_EQ(pacer.due(T0), 1);
    // With no pace to wait for, the next step is due at whatever time is passed in.
    EXPECT_EQ(pacer.next(T0 + milliseconds(3)), T0 + milliseconds(3));
    EXPECT_EQ(pacer.dropped(), 0u);
}

TEST(Pacer, PausedNothingIsDue) {
    Pacer pacer(STEP, 1.0, 4, T0);
    pacer.pause();
    EXPECT_EQ(stepsOver(pacer, T0, 500), 0);
    // The farthest time point means that no wake-up is scheduled while paused.
    EXPECT_EQ(pacer.next(T0), Clock::time_point::max());
    EXPECT_EQ(pacer.dropped(), 0u);
}

TEST(Pacer, ResumingNeitherCatchesUpNorDrops) {
    Pacer pacer(STEP, 1.0, 4, T0);
    EXPECT_EQ(pacer.due(T0), 1);
    pacer.pause();
    const Clock::time_point later = T0 + std::chrono::seconds(5);
    pacer.resume(later);
    // At 10 ms a step, the 5 s pause spans 500 steps: they are neither run nor counted as dropped,
    // and the pace restarts from the time of resuming.
    EXPECT_EQ(pacer.due(later), 1);
    EXPECT_EQ(pacer.next(later), later + milliseconds(10));
    EXPECT_EQ(pacer.dropped(), 0u);
}

TEST(Pacer, DroppedStepsSurviveAChangeOfFactor) {
    Pacer pacer(STEP, 1.0, 4, T0);
    // Steps fell due at 0, 10, ... 100 ms; the constructor's limit of 4 caps one call, and the
    // other 7 count as dropped.
    EXPECT_EQ(pacer.due(T0 + milliseconds(100)), 4);  // 11 due, 4 run
    EXPECT_EQ(pacer.dropped(), 7u);
    pacer.setFactor(0.5, T0 + milliseconds(100));
    EXPECT_EQ(pacer.dropped(), 7u);
    EXPECT_EQ(pacer.due(T0 + milliseconds(100)), 1);
    // Half speed makes a step 20 ms, counted from the change at 100 ms, even though the time asked
    // about is earlier.
    EXPECT_EQ(pacer.next(T0), T0 + milliseconds(120));
}

TEST(Pacer, HugeWallStepsStayOnTheClock) {
    Pacer pacer(1e9, 1e-3, 4, T0);  // 1e12 wall seconds a step, bounded
    // A 64-bit count of nanoseconds ends near 9.2e9 seconds, so an unbounded period would overflow
    // and could put the next step in the past.
    EXPECT_EQ(pacer.due(T0), 1);
    EXPECT_GT(pacer.next(T0), T0);
}

}  // namespace
