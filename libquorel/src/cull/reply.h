// Builds one reply from a snapshot and a request.
#pragma once

#include <quorel/records.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cull/cull_index.h"
#include "snapshot/snapshot.h"

namespace quorel {

// A run of bytes to send, inside a snapshot's records.
struct ReplyPiece {
    const std::uint8_t* data;
    std::size_t size;
};

// A reply as the count and the runs of records that follow it, pointing into
// the snapshot it was gathered from, which must outlive it.
struct ReplyPieces {
    std::int32_t count = 0;
    std::vector<ReplyPiece> pieces;
    std::size_t bytes = 0;  // of the pieces, the count not included
};

// Gathers into `out` (replacing its contents) the records that meet the
// request, without copying them: every plane, then the bodies whose bounding
// spheres meet the view volume in creation order, then the joints whose own
// sphere meets it, or with a body sent, or with no body left. Consecutive
// records are one piece. `memory`, kept by the caller between calls (one a
// viewer), lets a request near the one before it about the same snapshot
// cull only what may differ (CullIndex::markVisibleNear()).
void gatherReply(const Snapshot& snapshot, const frustum_s& request, CullMemory& memory, ReplyPieces& out);

// The same reply as bytes: writes into `out` (replacing its contents) the
// count and the records gathered by gatherReply().
void buildReply(const Snapshot& snapshot, const frustum_s& request, CullMemory& memory,
                std::vector<std::uint8_t>& out);

}  // namespace quorel
