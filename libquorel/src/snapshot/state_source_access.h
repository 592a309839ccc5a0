// How the library makes and reads the public views of its snapshots: a
// Frame over a Snapshot, a StateSource over a SnapshotChannel and the
// control hooks of whatever publishes on it.
#pragma once

#include <quorel/frame.h>
#include <quorel/state_source.h>

#include <functional>
#include <memory>
#include <string>

#include "snapshot/snapshot.h"
#include "snapshot/snapshot_channel.h"

namespace quorel {

// The hooks a publisher (a world, a replay) lends its source; called with
// the source's control lock held shared (several at once), from any
// thread.
class SourceControl {
  public:
    virtual ~SourceControl() = default;
    virtual bool paused() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual bool stepOnce() = 0;
    virtual double realTimeFactor() = 0;
};

struct FrameAccess {
    static Frame make(std::shared_ptr<const Snapshot> snapshot) {
        Frame f;
        f.snapshot_ = std::move(snapshot);
        return f;
    }
    static const std::shared_ptr<const Snapshot>& snapshot(const Frame& f) { return f.snapshot_; }
};

struct StateSourceAccess {
    // A source reading `channel` (a new one when null), with `control` as
    // its hooks (none when null: the hooks do nothing).
    static std::shared_ptr<StateSource> make(std::shared_ptr<SnapshotChannel> channel,
                                             std::unique_ptr<SourceControl> control = nullptr);

    // The channel the source reads.
    static const std::shared_ptr<SnapshotChannel>& channel(const StateSource& source);

    // Makes `condition` what source.condition() returns from now on (none:
    // empty), once a call to the one before in progress has returned. It
    // is called from any thread; it must return quickly and never call back
    // into the source.
    static void setCondition(StateSource& source, std::function<std::string()> condition);

    // Takes the hooks away, once every call to them in progress has
    // returned; the publisher calls it before it goes.
    static void detach(StateSource& source);
};

}  // namespace quorel
