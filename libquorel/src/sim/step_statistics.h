// Figures about a universe's steps, gathered a step at a time and reported
// over whole seconds of wall-clock time. Pure: the caller gives the times.
#pragma once

#include <quorel/world_statistics.h>

#include <chrono>
#include <cstdint>

namespace quorel {

class StepStatistics {
  public:
    using Clock = std::chrono::steady_clock;

    // What closing a second said of the falling-behind state.
    enum class Change { NONE, FELL_BEHIND, CAUGHT_UP };

    // Statistics whose first second starts at `start`.
    explicit StepStatistics(Clock::time_point start);

    // Counts one step that took `took` of wall-clock time and advanced
    // simulated time by `seconds`.
    void stepped(Clock::duration took, double seconds);

    // Counts `n` steps dropped because the simulation fell behind.
    void dropped(std::uint64_t n);

    // Closes the current second when at least a second has passed since it
    // started: its figures become the ones reported and a new second starts
    // at `now`. Returns whether the universe fell behind in it (it dropped
    // steps and had not in the second before) or caught up (it dropped none
    // after a second in which it did); NONE otherwise or when no second
    // closed.
    Change tick(Clock::time_point now);

    // Starts the current second again at `now`, forgetting what it counted:
    // for a pause, or a change of pace, that the next figures should not
    // mix with what came before.
    void restart(Clock::time_point now);

    // The figures as reported: totals so far, and those of the last closed
    // second. `paused` is left false.
    WorldStatistics report() const { return report_; }

  private:
    WorldStatistics report_;
    Clock::time_point secondStart_;
    std::uint64_t stepsInSecond_ = 0;
    double simulatedInSecond_ = 0;
    Clock::duration stepTimeInSecond_{0};
    Clock::duration largestInSecond_{0};
    std::uint64_t droppedInSecond_ = 0;
};

}  // namespace quorel
