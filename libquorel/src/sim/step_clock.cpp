/*
 * Turns elapsed time into a capped number of whole steps due.
 */
#include "sim/step_clock.h"

namespace quorel {

StepClock::StepClock(Clock::duration step, int maxCatchUp, Clock::time_point start)
    : step_(step), maxCatchUp_(maxCatchUp < 1 ? 1 : maxCatchUp), next_(start) {}

int StepClock::due(Clock::time_point now) {
    if (now < next_) return 0;
    // The 1 counts the step due at next_ itself: 25 ms late with 10 ms steps gives 2 + 1 = 3.
    const auto late = static_cast<std::uint64_t>((now - next_) / step_) + 1;
    if (late <= static_cast<std::uint64_t>(maxCatchUp_)) {
        next_ += step_ * static_cast<Clock::rep>(late);
        return static_cast<int>(late);
    }
    dropped_ += late - maxCatchUp_;
    next_ = now + step_;
    return maxCatchUp_;
}

}  // namespace quorel
