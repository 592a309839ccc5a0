#include "cull/reply.h"

#include <algorithm>
#include <limits>

#include "cull/cull_index.h"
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

// Records in the chunks.
std::size_t recordsIn(const std::vector<std::shared_ptr<const RecordChunk>>& chunks) {
    std::size_t n = 0;
    for (const auto& chunk : chunks) n += chunk->count();
    return n;
}

bool linkVisible(std::int32_t body, const std::uint8_t* visible, std::size_t bodies) {
    return body >= 0 && static_cast<std::size_t>(body) < bodies && visible[body];
}

// A joint is sent when what is drawn for it meets the volume, when either of
// its bodies is sent, or when it has no body left.
bool jointVisible(std::uint8_t own, const std::int32_t* links, const std::uint8_t* visible, std::size_t bodies) {
    if (own || (links[0] < 0 && links[1] < 0)) return true;
    return linkVisible(links[0], visible, bodies) || linkVisible(links[1], visible, bodies);
}

}  // namespace

void gatherReply(const Snapshot& snapshot, const frustum_s& request, std::vector<std::uint8_t>& visible,
                 ReplyPieces& out) {
    const CullVolume volume = prepareCullVolume(request);
    out.pieces.clear();
    out.bytes = 0;
    if (snapshot.planes) appendRecords(out, snapshot.planes->records.data(), snapshot.planes->count());
    // One flag an element, bodies then joints, as the index numbers them.
    const std::size_t bodies = recordsIn(snapshot.bodies);
    const std::size_t joints = recordsIn(snapshot.joints);
    visible.assign(bodies + joints, 0);
    snapshot.cullIndex().markVisible(volume, visible.data());
    std::size_t first = 0;
    for (const auto& chunk : snapshot.bodies) {
        appendVisibleRuns(out, chunk->records.data(), visible.data() + first, chunk->count());
        first += chunk->count();
    }
    for (const auto& chunk : snapshot.joints) {
        const std::size_t linked = std::min(chunk->count(), chunk->links.size() / JOINT_LINKS);
        for (std::size_t i = 0; i < chunk->count(); ++i, ++first) {
            const std::int32_t none[JOINT_LINKS] = {-1, -1};
            const std::int32_t* links = i < linked ? chunk->links.data() + i * JOINT_LINKS : none;
            if (jointVisible(visible[first], links, visible.data(), bodies))
                appendRecords(out, chunk->records.data() + i * ELEMENT_WIRE_SIZE, 1);
        }
    }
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
