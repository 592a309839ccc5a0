// What a universe reports about its stepping.
#pragma once

#include <cstdint>

namespace quorel {

// The figures of World::statistics(). Times are in seconds. "The last
// second" is the last whole second of wall-clock time that ended while the
// universe was being stepped (by its thread, by step() or by stepOnce());
// its figures are zero until one has ended.
struct WorldStatistics {
    // Steps simulated since the universe was made.
    std::uint64_t steps = 0;
    // Simulated time since the universe was made: steps times the step.
    double simulatedSeconds = 0;
    // Simulated seconds per second of wall-clock time over the last second:
    // 1 when the simulation keeps up with real time at the default target,
    // below it when it falls behind or was paused, above it when it was
    // asked to run faster.
    double realTimeFactor = 0;
    // Steps run in the last second, per second of wall-clock time.
    double stepsPerSecond = 0;
    // Mean and largest wall-clock time one step took in the last second:
    // collisions, the solver and the per-step callback.
    double meanStepSeconds = 0;
    double largestStepSeconds = 0;
    // Steps dropped since the universe was made because the simulation fell
    // behind the wall clock (more than MAX_CATCH_UP_STEPS late at once):
    // simulated time then runs slower than the target.
    std::uint64_t droppedSteps = 0;
    // Whether steps were dropped in the last second.
    bool behind = false;
    // Whether the simulation thread is paused (World::pause()).
    bool paused = false;
};

}  // namespace quorel
