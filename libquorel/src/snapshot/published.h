// What a world or a replay has published, as the library's own parts (and
// its tests) read it: the snapshots themselves and the channel they go out
// on, which the public API shows only through StateSource and Frame.
#pragma once

#include <quorel/replay.h>
#include <quorel/world.h>

#include <memory>

#include "snapshot/snapshot.h"
#include "snapshot/snapshot_channel.h"

namespace quorel {

// The latest snapshot `world` published; before the first step, one of the
// scene as built so far, published now.
std::shared_ptr<const Snapshot> snapshotOf(World& world);

// The channel `world` publishes on.
std::shared_ptr<SnapshotChannel> channelOf(const World& world);

// The channel `replay` publishes on.
std::shared_ptr<SnapshotChannel> channelOf(const Replay& replay);

}  // namespace quorel
