// Pacing of fixed steps to the wall clock.
#include "sim/step_clock.h"

#include <gtest/gtest.h>

using namespace quorel;

namespace {

using std::chrono::milliseconds;
constexpr auto STEP = milliseconds(10);
const StepClock::Clock::time_point T0{std::chrono::seconds(1000)};

TEST(StepClock, DueStepsFollowAbsoluteDeadlines) {
    struct Case {
        milliseconds at;
        int due;
        milliseconds next;
    } cases[] = {
        {milliseconds(0), 1, milliseconds(10)},     // the first step at once
        {milliseconds(5), 0, milliseconds(10)},     // early: nothing
        {milliseconds(13), 1, milliseconds(20)},    // a late wake does not shift later deadlines
        {milliseconds(39), 2, milliseconds(40)},    // two steps behind: both run
        {milliseconds(40), 1, milliseconds(50)},    // exactly on a deadline
        {milliseconds(89), 4, milliseconds(90)},    // four behind: the most caught up at once
        {milliseconds(500), 4, milliseconds(510)},  // far behind: the rest dropped, pacing restarts
        {milliseconds(510), 1, milliseconds(520)},
    };
    StepClock clock(STEP, 4, T0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.at.count() << " ms");
        EXPECT_EQ(clock.due(T0 + c.at), c.due);
        EXPECT_EQ(clock.next(), T0 + c.next);
    }
    EXPECT_EQ(clock.dropped(), 38u);  // deadlines 90 to 500 ms, four of them run
}

TEST(StepClock, ManySmallLateWakesDoNotDrift) {
    StepClock clock(STEP, 4, T0);
    int steps = 0;
    for (int ms = 0; ms <= 10000; ms += 7) steps += clock.due(T0 + milliseconds(ms));
    EXPECT_EQ(steps, 1000);  // deadlines 0, 10, ..., 9990 ms
    EXPECT_EQ(clock.dropped(), 0u);
}

}  // namespace
