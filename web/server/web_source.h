// What the web endpoint serves and controls: a universe, or a replayed
// recording, seen through the same few calls.
#pragma once

#include <memory>

namespace quorel {
class World;
class Replay;
class SnapshotChannel;
}  // namespace quorel

namespace quorel::web {

class WebSource {
  public:
    virtual ~WebSource() = default;

    // Where the snapshots are published.
    virtual std::shared_ptr<SnapshotChannel> channel() const = 0;

    // Simulated seconds per wall second lately; from the network thread.
    virtual double realTimeFactor() = 0;

    // Whether the simulation (or the replay) is paused; from any thread.
    virtual bool paused() const = 0;

    // The control commands; from the control thread only. step() may wait
    // for the step it asks for.
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void step() = 0;
};

// The source of `univers` (which must outlive it).
std::unique_ptr<WebSource> universSource(World& univers);

// The source of `replay` (which must outlive it), paused when the replay
// is not playing now.
std::unique_ptr<WebSource> replaySource(Replay& replay);

}  // namespace quorel::web
