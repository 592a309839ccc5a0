/*
 * Gathers step counts and times over a window of at least one second, then turns them into rates
 * in the report. stepped() and dropped() add to the window, and tick() closes it and tells when
 * the behind state flips.
 */
#include "sim/step_statistics.h"

namespace quorel {

StepStatistics::StepStatistics(Clock::time_point start) : secondStart_(start) {}

void StepStatistics::stepped(Clock::duration took, double seconds) {
    ++report_.steps;
    report_.simulatedSeconds += seconds;
    ++stepsInSecond_;
    simulatedInSecond_ += seconds;
    stepTimeInSecond_ += took;
    if (took > largestInSecond_) largestInSecond_ = took;
}

void StepStatistics::dropped(std::uint64_t n) {
    report_.droppedSteps += n;
    droppedInSecond_ += n;
}

StepStatistics::Change StepStatistics::tick(Clock::time_point now) {
    const auto length = now - secondStart_;
    if (length < std::chrono::seconds(1)) return Change::NONE;
    // The window may run past one second, so rates divide by its real length: 150 steps in 1.5 s
    // give 100 per second.
    const double wall = std::chrono::duration<double>(length).count();
    report_.realTimeFactor = simulatedInSecond_ / wall;
    report_.stepsPerSecond = stepsInSecond_ / wall;
    report_.meanStepSeconds =
        stepsInSecond_ ? std::chrono::duration<double>(stepTimeInSecond_).count() / stepsInSecond_ : 0.0;
    report_.largestStepSeconds = std::chrono::duration<double>(largestInSecond_).count();
    const bool wasBehind = report_.behind;
    // Must be read before restart() clears the window's drop count.
    report_.behind = droppedInSecond_ > 0;
    restart(now);
    if (report_.behind && !wasBehind) return Change::FELL_BEHIND;
    if (!report_.behind && wasBehind) return Change::CAUGHT_UP;
    return Change::NONE;
}

// Clears only the window; the totals and last rates in report_ stay.
void StepStatistics::restart(Clock::time_point now) {
    secondStart_ = now;
    stepsInSecond_ = 0;
    simulatedInSecond_ = 0;
    stepTimeInSecond_ = Clock::duration{0};
    largestInSecond_ = Clock::duration{0};
    droppedInSecond_ = 0;
}

}  // namespace quorel
