/*
 * Fetches a world's snapshot through its state, and the channel of a world or a replay alike
 * through the state source each one exposes.
 */
#include "snapshot/published.h"

#include "sim/handle_access.h"
#include "snapshot/state_source_access.h"

namespace quorel {

std::shared_ptr<const Snapshot> snapshotOf(World& world) {
    return HandleAccess::state(world)->snapshot();
}

std::shared_ptr<SnapshotChannel> channelOf(const World& world) {
    return StateSourceAccess::channel(*world.source());
}

std::shared_ptr<SnapshotChannel> channelOf(const Replay& replay) {
    return StateSourceAccess::channel(*replay.source());
}

}  // namespace quorel
