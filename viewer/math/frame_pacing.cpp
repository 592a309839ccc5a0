#include "math/frame_pacing.h"

#include <algorithm>

FramePacer::Clock::duration medianDuration(std::vector<FramePacer::Clock::duration> values) {
    if (values.empty()) return FramePacer::Clock::duration::zero();
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    return values[middle];
}

FramePacer::FramePacer(bool canSync) : mode_(canSync ? Mode::ProbeUnsynced : Mode::Timed) {}

FramePacer::Clock::duration FramePacer::wait(Clock::time_point now) const {
    if (!started_ || due_ <= now) return Clock::duration::zero();
    return due_ - now;
}

void FramePacer::advance(Clock::time_point now) {
    if (!started_ || now - due_ > FRAME_PERIOD) due_ = now;
    started_ = true;
    due_ += FRAME_PERIOD;
}

void FramePacer::asked(Clock::time_point now) {
    // Frames asked for while probing or synced go back to back once drawn
    // (swapped() makes the next one due at once); until then, and for a
    // window that draws nothing, a period apart.
    advance(now);
}

void FramePacer::skipped(Clock::time_point now) {
    advance(now);
}

void FramePacer::swapped(Clock::time_point now) {
    if (mode_ == Mode::Synced || probing()) {
        // The next frame may start at once: the swap itself waits.
        due_ = now;
        started_ = true;
    }
    if (!probing()) return;
    if (haveSwap_) intervals_.push_back(now - lastSwap_);
    lastSwap_ = now;
    haveSwap_ = true;
    probeStep();
}

void FramePacer::probeStep() {
    if (intervals_.size() < PROBE_FRAMES) return;
    const Clock::duration median = medianDuration(intervals_);
    intervals_.clear();
    haveSwap_ = false;
    if (mode_ == Mode::ProbeUnsynced) {
        unsyncedMedian_ = median;
        mode_ = Mode::ProbeSynced;
        return;
    }
    const bool blocks = median >= SHORTEST_REFRESH &&
                        std::chrono::duration<double>(median).count() >=
                            BLOCKING_RATIO * std::chrono::duration<double>(unsyncedMedian_).count();
    mode_ = blocks ? Mode::Synced : Mode::Timed;
}
