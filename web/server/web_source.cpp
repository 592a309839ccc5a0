/*
 * Adapts a live world and a replay to the one WebSource interface. The world adapter forwards its
 * calls and keeps only a reference. The replay adapter keeps its own playing flag, written by the
 * control calls and read by the status calls, and works out its rate from successive polls.
 */
#include "web_source.h"

#include <quorel/replay.h>
#include <quorel/world.h>

#include <atomic>
#include <chrono>

#include "snapshot/snapshot_channel.h"

namespace quorel::web {

namespace {

class UniversSource : public WebSource {
  public:
    explicit UniversSource(World& u) : univers_(u) {}
    std::shared_ptr<SnapshotChannel> channel() const override { return univers_.channel(); }
    double realTimeFactor() override {
        return univers_.paused() ? 0.0 : univers_.statistics().realTimeFactor;
    }
    bool paused() const override { return univers_.paused(); }
    void pause() override { univers_.pause(); }
    void resume() override { univers_.resume(); }
    void step() override { univers_.stepOnce(); }

  private:
    World& univers_;
};

// A replay's real-time factor is measured from the frames published: the
// simulated time they advanced over the last whole second.
class ReplaySource : public WebSource {
  public:
    explicit ReplaySource(Replay& r) : replay_(r), playing_(r.playing()) {}
    std::shared_ptr<SnapshotChannel> channel() const override { return replay_.channel(); }

    double realTimeFactor() override {
        using Clock = std::chrono::steady_clock;
        const auto now = Clock::now();
        const auto latest = replay_.channel()->latest();
        const double time = latest ? latest->time : 0.0;
        // A default time point means no window is open, so the first call only sets the baseline
        // and the factor stays 0.
        if (windowStart_ == Clock::time_point()) {
            windowStart_ = now, windowTime_ = time;
        } else if (now - windowStart_ >= std::chrono::seconds(1)) {
            // A window closes only when a call arrives, so it can exceed one second; dividing by
            // the measured length allows for that. Time going from 10 to 13 over 1.5 s gives 2.0.
            const double wall = std::chrono::duration<double>(now - windowStart_).count();
            // Simulated time that went backwards gives 0, not a negative rate.
            factor_ = time >= windowTime_ ? (time - windowTime_) / wall : 0.0;
            windowStart_ = now, windowTime_ = time;
        }
        return playing_ ? factor_ : 0.0;
    }

    bool paused() const override { return !playing_; }

    void pause() override {
        replay_.stop();
        playing_ = false;
    }

    void resume() override {
        // A failed start leaves the source paused.
        if (!playing_) playing_ = replay_.start().ok();
    }

    void step() override {
        if (!playing_) replay_.advance(1);
    }

  private:
    Replay& replay_;
    // Atomic because paused() may run on any thread while the control thread writes it.
    std::atomic<bool> playing_;
    std::chrono::steady_clock::time_point windowStart_;
    double windowTime_ = 0;
    double factor_ = 0;
};

}  // namespace

std::unique_ptr<WebSource> universSource(World& univers) {
    return std::make_unique<UniversSource>(univers);
}

std::unique_ptr<WebSource> replaySource(Replay& replay) {
    return std::make_unique<ReplaySource>(replay);
}

}  // namespace quorel::web
