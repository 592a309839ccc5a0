#include "reply.h"

#include <algorithm>
#include <limits>

#include "culling.h"

namespace {

constexpr std::size_t MAX_RECORDS = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// Appends n records at `records`, extending the last piece when they follow
// it in memory. Stops at MAX_RECORDS records in all.
void appendRecords(ReplyPieces& out, const std::uint8_t* records, std::size_t n) {
    const std::size_t room = MAX_RECORDS - out.bytes / ELEMENT_WIRE_SIZE;
    if (n > room) n = room;
    if (n == 0) return;
    const std::size_t size = n * ELEMENT_WIRE_SIZE;
    if (!out.pieces.empty() && out.pieces.back().data + out.pieces.back().size == records)
        out.pieces.back().size += size;
    else
        out.pieces.push_back({records, size});
    out.bytes += size;
}

// Appends the records whose visible flag is set, each run of consecutive
// visible records as one piece.
void appendVisibleRuns(ReplyPieces& out, const std::uint8_t* records, const std::uint8_t* visible,
                       std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        while (i < n && !visible[i]) ++i;
        const std::size_t runStart = i;
        while (i < n && visible[i]) ++i;
        appendRecords(out, records + runStart * ELEMENT_WIRE_SIZE, i - runStart);
    }
}

bool linkVisible(std::int32_t body, const std::vector<std::uint8_t>& visible) {
    return body >= 0 && static_cast<std::size_t>(body) < visible.size() && visible[body];
}

// A joint is sent when either of its bodies is, or when it has no body left.
bool jointVisible(const std::int32_t* links, const std::vector<std::uint8_t>& visible) {
    if (links[0] < 0 && links[1] < 0) return true;
    return linkVisible(links[0], visible) || linkVisible(links[1], visible);
}

}  // namespace

void gatherReply(const Snapshot& snapshot, const frustum_s& request, std::vector<std::uint8_t>& visible,
                 ReplyPieces& out) {
    const CullVolume volume = prepareCullVolume(request);
    out.pieces.clear();
    out.bytes = 0;
    if (snapshot.planes) appendRecords(out, snapshot.planes->records.data(), snapshot.planes->count());
    // Body flags are read back only by joints, and by the runs of a chunk
    // that straddles: the flags of whole chunks are written only when there
    // are joints to read them.
    const bool joints = !snapshot.joints.empty();
    visible.resize(snapshot.bodyCount);
    // The bounds side by side, so the chunks left out are never touched.
    const bool bounds = snapshot.bodyBounds.size() == snapshot.bodies.size();
    for (std::size_t c = 0; c < snapshot.bodies.size(); ++c) {
        const std::size_t first = c * SNAPSHOT_CHUNK_SIZE;
        if (first >= snapshot.bodyCount) break;
        const std::size_t room = snapshot.bodyCount - first;
        unsigned straddled;
        const ChunkSide side =
            chunkSide(volume, bounds ? snapshot.bodyBounds[c] : snapshot.bodies[c]->bound, &straddled);
        std::uint8_t* flags = visible.data() + first;
        if (side == ChunkSide::Outside) {
            if (joints) std::fill_n(flags, std::min(SNAPSHOT_CHUNK_SIZE, room), std::uint8_t{0});
            continue;
        }
        const RecordChunk& chunk = *snapshot.bodies[c];
        const std::size_t n = std::min(chunk.count(), room);
        if (side == ChunkSide::Inside) {
            if (joints) std::fill_n(flags, n, std::uint8_t{1});
            appendRecords(out, chunk.records.data(), n);
        } else {
            if (chunk.parts.size() == (n + SNAPSHOT_PART_SIZE - 1) / SNAPSHOT_PART_SIZE)
                cullChunkParts(volume, straddled, chunk.parts.data(), SNAPSHOT_PART_SIZE, chunk.spheres.data(), n,
                               flags);
            else
                cullSpheresAgainst(volume, straddled, chunk.spheres.data(), n, flags);
            appendVisibleRuns(out, chunk.records.data(), flags, n);
        }
    }
    for (const auto& chunk : snapshot.joints)
        for (std::size_t i = 0; i < chunk->count(); ++i)
            if (jointVisible(chunk->links.data() + i * JOINT_LINKS, visible))
                appendRecords(out, chunk->records.data() + i * ELEMENT_WIRE_SIZE, 1);
    out.count = static_cast<std::int32_t>(out.bytes / ELEMENT_WIRE_SIZE);
}

void buildReply(const Snapshot& snapshot, const frustum_s& request, std::vector<std::uint8_t>& visible,
                std::vector<std::uint8_t>& out) {
    ReplyPieces pieces;
    gatherReply(snapshot, request, visible, pieces);
    out.resize(COUNT_WIRE_SIZE);
    encodeCount(pieces.count, out.data());
    for (const ReplyPiece& p : pieces.pieces) out.insert(out.end(), p.data, p.data + p.size);
}
