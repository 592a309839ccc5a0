// Paces fixed steps to the wall clock with absolute deadlines.
#pragma once

#include <chrono>
#include <cstdint>

namespace quorel {

class StepClock {
  public:
    using Clock = std::chrono::steady_clock;

    // A clock whose first step is due at `start`, then one every `step`.
    // When late, at most maxCatchUp steps are due at once and the rest of the
    // delay is dropped.
    StepClock(Clock::duration step, int maxCatchUp, Clock::time_point start);

    // Number of steps due at `now`, counting them as done. Deadlines advance
    // by whole steps from the start, so pacing never drifts; when more than
    // maxCatchUp steps are late, maxCatchUp are due and the next deadline
    // becomes now + step.
    int due(Clock::time_point now);

    // When the next step is due.
    Clock::time_point next() const { return next_; }

    // Steps dropped so far to stay out of a spiral of lateness.
    std::uint64_t dropped() const { return dropped_; }

  private:
    Clock::duration step_;
    int maxCatchUp_;
    Clock::time_point next_;
    std::uint64_t dropped_ = 0;
};

}  // namespace quorel
