#include "cull/reply.h"

#include <algorithm>
#include <limits>

#include "cull/culling.h"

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

// What gathering one reply works with.
struct Gathering {
    const Snapshot& snapshot;
    const CullVolume& volume;
    bool joints;  // whether body flags are read back by joints
    std::uint8_t* visible;
    ReplyPieces& out;
};

// The flags and records of chunk c of the bodies, whose side against the
// volume is known; `straddled` holds the planes it may cross when it
// straddles. Body flags are read back only by joints and by the runs of a
// chunk that straddles: the flags of whole chunks are written only when
// there are joints to read them.
void takeChunk(Gathering& g, std::size_t c, ChunkSide side, unsigned straddled) {
    const std::size_t first = c * SNAPSHOT_CHUNK_SIZE;
    if (first >= g.snapshot.bodyCount) return;
    const std::size_t room = g.snapshot.bodyCount - first;
    std::uint8_t* flags = g.visible + first;
    if (side == ChunkSide::Outside) {
        if (g.joints) std::fill_n(flags, std::min(SNAPSHOT_CHUNK_SIZE, room), std::uint8_t{0});
        return;
    }
    const RecordChunk& chunk = *g.snapshot.bodies[c];
    const std::size_t n = std::min(chunk.count(), room);
    if (side == ChunkSide::Inside) {
        if (g.joints) std::fill_n(flags, n, std::uint8_t{1});
        appendRecords(g.out, chunk.records.data(), n);
        return;
    }
    if (chunk.parts.size() == (n + SNAPSHOT_PART_SIZE - 1) / SNAPSHOT_PART_SIZE)
        cullChunkParts(g.volume, straddled, chunk.parts.data(), SNAPSHOT_PART_SIZE, chunk.spheres.data(), n,
                       flags);
    else
        cullSpheresAgainst(g.volume, straddled, chunk.spheres.data(), n, flags);
    appendVisibleRuns(g.out, chunk.records.data(), flags, n);
}

}  // namespace

void gatherReply(const Snapshot& snapshot, const frustum_s& request, std::vector<std::uint8_t>& visible,
                 ReplyPieces& out) {
    const CullVolume volume = prepareCullVolume(request);
    out.pieces.clear();
    out.bytes = 0;
    if (snapshot.planes) appendRecords(out, snapshot.planes->records.data(), snapshot.planes->count());
    visible.resize(snapshot.bodyCount);
    Gathering g{snapshot, volume, !snapshot.joints.empty(), visible.data(), out};
    // Groups of chunks first, then chunks, then parts of chunks, each level
    // testing only the planes its level above may cross. The bounds lie side
    // by side, so the chunks left out are never touched.
    const std::size_t chunks = snapshot.bodies.size();
    const bool bounds = snapshot.bodyBounds.size() == chunks;
    const bool groups =
        bounds && snapshot.groupBounds.size() == (chunks + SNAPSHOT_GROUP_CHUNKS - 1) / SNAPSHOT_GROUP_CHUNKS;
    for (std::size_t group = 0; group < chunks; group += SNAPSHOT_GROUP_CHUNKS) {
        const std::size_t end = std::min(chunks, group + SNAPSHOT_GROUP_CHUNKS);
        unsigned planes = ALL_PLANES;
        if (groups) {
            const ChunkSide side =
                chunkSide(volume, snapshot.groupBounds[group / SNAPSHOT_GROUP_CHUNKS], &planes);
            if (side != ChunkSide::Straddles) {
                for (std::size_t c = group; c < end; ++c) takeChunk(g, c, side, 0);
                continue;
            }
        }
        for (std::size_t c = group; c < end; ++c) {
            unsigned straddled;
            const ChunkSide side = chunkSideAgainst(
                volume, bounds ? snapshot.bodyBounds[c] : snapshot.bodies[c]->bound, planes, &straddled);
            takeChunk(g, c, side, straddled);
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
