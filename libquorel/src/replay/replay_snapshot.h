// The snapshot a replayed frame state stands for, built as a universe's
// would be: bodies and hinges in chunks of SNAPSHOT_CHUNK_SIZE, bounds for
// parts, chunks and groups, so that serving and culling treat it alike.
#pragma once

#include <cstdint>
#include <memory>

#include "record/frame_codec.h"
#include "snapshot/snapshot.h"

namespace quorel {

namespace replay {

// Builds the snapshot of `state`, sharing with `previous` (the snapshot
// last built from the same state, or null) every chunk no frame wrote into
// since, and clears the state's dirty flags. `contents` numbers snapshot
// contents: a snapshot that shares every chunk with `previous` keeps its
// number, any other takes the next.
std::shared_ptr<const Snapshot> buildSnapshot(recording::FrameState& state, const Snapshot* previous,
                                              std::uint64_t* contents);

}  // namespace replay

}  // namespace quorel
