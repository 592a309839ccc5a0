// When a running universe steps: fixed steps paced to the wall clock at a
// target real-time factor, or as fast as possible, or not at all while
// paused. Pure: the caller gives the times.
#pragma once

#include <chrono>
#include <cstdint>

#include "sim/step_clock.h"

namespace quorel {

class Pacer {
  public:
    using Clock = StepClock::Clock;

    // A pacer for steps of `stepSeconds` simulated seconds at real-time
    // factor `factor` (simulated seconds per wall second; infinity: as fast
    // as possible), the first step due at `now`. When late, at most
    // maxCatchUp steps are due at once and the rest is dropped.
    Pacer(double stepSeconds, double factor, int maxCatchUp, Clock::time_point now);

    // Sets the factor; the next step is due at `now`, paced from there.
    void setFactor(double factor, Clock::time_point now);

    // Stops steps from being due until resume().
    void pause();

    // Steps are due again, the first at `now` and paced from there: the
    // time spent paused is neither caught up nor counted as dropped.
    void resume(Clock::time_point now);

    bool paused() const { return paused_; }

    // Number of steps due at `now`, counting them as done: what the clock
    // says at a finite factor, 1 as fast as possible, none while paused.
    int due(Clock::time_point now);

    // When a step is due next: now as fast as possible, never
    // (Clock::time_point::max()) while paused.
    Clock::time_point next(Clock::time_point now) const;

    // Steps dropped so far because the steps fell behind the clock.
    std::uint64_t dropped() const { return droppedBefore_ + clock_.dropped(); }

  private:
    // The clock for one step at the factor, starting at `now`.
    StepClock clockAt(Clock::time_point now) const;

    double stepSeconds_;
    double factor_;
    int maxCatchUp_;
    StepClock clock_;
    std::uint64_t droppedBefore_ = 0;  // by the clocks replaced so far
    bool paused_ = false;
};

}  // namespace quorel
