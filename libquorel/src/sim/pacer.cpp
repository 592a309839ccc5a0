#include "sim/pacer.h"

#include <cmath>

namespace quorel {

namespace {

constexpr double MAX_WALL_STEP_SECONDS = 1e9;

bool asFastAsPossible(double factor) {
    return std::isinf(factor);
}

}  // namespace

Pacer::Pacer(double stepSeconds, double factor, int maxCatchUp, Clock::time_point now)
    : stepSeconds_(stepSeconds), factor_(factor), maxCatchUp_(maxCatchUp), clock_(clockAt(now)) {}

StepClock Pacer::clockAt(Clock::time_point now) const {
    // As fast as possible the clock is not asked; any step will do. The
    // wall-clock step is bounded as the simulated one is, so that the clock's
    // nanoseconds hold a few of them.
    double wall = asFastAsPossible(factor_) ? stepSeconds_ : stepSeconds_ / factor_;
    if (wall > MAX_WALL_STEP_SECONDS) wall = MAX_WALL_STEP_SECONDS;
    auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wall));
    if (step <= Clock::duration::zero()) step = Clock::duration(1);
    return StepClock(step, maxCatchUp_, now);
}

void Pacer::setFactor(double factor, Clock::time_point now) {
    factor_ = factor;
    droppedBefore_ += clock_.dropped();
    clock_ = clockAt(now);
}

void Pacer::pause() {
    paused_ = true;
}

void Pacer::resume(Clock::time_point now) {
    if (!paused_) return;
    paused_ = false;
    droppedBefore_ += clock_.dropped();
    clock_ = clockAt(now);
}

int Pacer::due(Clock::time_point now) {
    if (paused_) return 0;
    if (asFastAsPossible(factor_)) return 1;
    return clock_.due(now);
}

Pacer::Clock::time_point Pacer::next(Clock::time_point now) const {
    if (paused_) return Clock::time_point::max();
    if (asFastAsPossible(factor_)) return now;
    return clock_.next();
}

}  // namespace quorel
