// When the frame loop may draw. A display that waits for its vertical
// refresh at each buffer swap paces the drawing by itself, once the GL has
// been given a swap interval of 1; many displays (Xvfb, remote desktops,
// virtual machines) accept or lack a swap interval and never wait, and there
// frames are paced by the clock instead, to FRAME_PERIOD. Which of the two
// holds is seen, not assumed: the first frames are drawn back to back with a
// swap interval of 0, then of 1, and the swaps are taken to block when the
// second run is clearly slower than the first.
//
// Pure bookkeeping over times the caller reads from the clock: no GL, no
// clock of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

class FramePacer {
  public:
    using Clock = std::chrono::steady_clock;

    // 60 frames a second.
    static constexpr Clock::duration FRAME_PERIOD = std::chrono::nanoseconds(16'666'667);
    // Frame intervals measured in each of the two probing runs.
    static constexpr std::size_t PROBE_FRAMES = 15;
    // Swaps block when the run with a swap interval of 1 has a median frame
    // interval at least this many times that of the run with 0...
    static constexpr double BLOCKING_RATIO = 1.5;
    // ...and at least this long (no display refreshes faster).
    static constexpr Clock::duration SHORTEST_REFRESH = std::chrono::milliseconds(2);

    enum class Mode {
        Timed,          // the clock paces frames
        ProbeUnsynced,  // first probing run: swap interval 0, frames back to back
        ProbeSynced,    // second probing run: swap interval 1, frames back to back
        Synced,         // swaps block: frames back to back, the display paces them
    };

    // canSync: the GL lets the swap interval be set. Without it the pacer is
    // Timed from the start.
    explicit FramePacer(bool canSync);

    Mode mode() const { return mode_; }

    // The swap interval the GL should have in the current mode (0 or 1).
    int swapInterval() const { return mode_ == Mode::ProbeSynced || mode_ == Mode::Synced ? 1 : 0; }

    // True while probing: every frame due is drawn, changed or not, so that
    // frames run back to back.
    bool probing() const { return mode_ == Mode::ProbeUnsynced || mode_ == Mode::ProbeSynced; }

    // How long the frame loop waits before the next frame is due; zero when
    // one is due at `now`.
    Clock::duration wait(Clock::time_point now) const;

    // The frame due at `now` was asked for (drawn, or requested from the
    // window system, which draws it only when the window is visible).
    void asked(Clock::time_point now);

    // The frame due at `now` was skipped: it would have shown what the last
    // one showed.
    void skipped(Clock::time_point now);

    // The swap interval cannot be set to what swapInterval() says: frames are
    // paced by the clock from now on.
    void syncUnavailable() { mode_ = Mode::Timed; }

    // A frame's buffers were swapped, the swap ending at `now`. While
    // probing this measures the display; it may change the mode (the caller
    // then sets swapInterval()).
    void swapped(Clock::time_point now);

  private:
    // Moves the due time one period on from `now`'s slot; a loop that fell
    // more than a period behind starts again from now instead of catching up.
    void advance(Clock::time_point now);
    // Ends a probing run once it has PROBE_FRAMES intervals.
    void probeStep();

    Mode mode_;
    Clock::time_point due_{};
    bool started_ = false;
    Clock::time_point lastSwap_{};
    bool haveSwap_ = false;
    std::vector<Clock::duration> intervals_;
    Clock::duration unsyncedMedian_{};
};

// The median of the given durations (the upper one of the two middle ones
// for an even count); zero for none.
FramePacer::Clock::duration medianDuration(std::vector<FramePacer::Clock::duration> values);
