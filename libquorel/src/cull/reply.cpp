#include "cull/reply.h"

#include <algorithm>
#include <limits>

#include "cull/cull_index.h"
#include "cull/culling.h"
#include "cull/flags.h"

namespace quorel {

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

// Appends the records of chunk of `n` records whose flags are `bits`, each
// run of consecutive records in view as one piece.
void appendVisibleRuns(ReplyPieces& out, const std::uint8_t* records, std::uint64_t bits, std::size_t n) {
    if (n < FLAG_WORD_BITS) bits &= (std::uint64_t{1} << n) - 1;
    std::size_t at = 0;
    while (bits != 0) {
        const int skip = __builtin_ctzll(bits);
        at += skip;
        bits >>= skip;
        const int run = ~bits == 0 ? static_cast<int>(FLAG_WORD_BITS) : __builtin_ctzll(~bits);
        appendRecords(out, records + at * ELEMENT_WIRE_SIZE, run);
        at += run;
        bits = run == static_cast<int>(FLAG_WORD_BITS) ? 0 : bits >> run;
    }
}

bool linkVisible(std::int32_t body, const std::uint8_t* visible, std::size_t bodies) {
    return body >= 0 && static_cast<std::size_t>(body) < bodies && flagSet(visible, body);
}

// A joint is sent when what is drawn for it meets the volume, when either of
// its bodies is sent, or when it has no body left.
bool jointVisible(bool own, const std::int32_t* links, const std::uint8_t* visible, std::size_t bodies) {
    if (own || (links[0] < 0 && links[1] < 0)) return true;
    return linkVisible(links[0], visible, bodies) || linkVisible(links[1], visible, bodies);
}

}  // namespace

void gatherReply(const Snapshot& snapshot, const frustum_s& request, CullMemory& memory, ReplyPieces& out) {
    const CullVolume volume = prepareCullVolume(request);
    out.pieces.clear();
    out.bytes = 0;
    if (snapshot.planes) appendRecords(out, snapshot.planes->records.data(), snapshot.planes->count());
    // One flag an element, bodies then joints, as the index numbers them;
    // body i is record i % size of chunk i / size. The chunks themselves are
    // not read: their records are found side by side.
    const CullIndex& index = *snapshot.cullIndex();
    const std::vector<Snapshot::ChunkRecords>& records = snapshot.bodyRecords();
    const std::size_t bodies = std::min(snapshot.bodyCount, records.size() * SNAPSHOT_CHUNK_SIZE);
    CullIndex::markVisibleNear(snapshot.cullIndex(), volume, memory);
    const std::vector<std::uint8_t>& visible = memory.visible;
    static_assert(SNAPSHOT_CHUNK_SIZE == FLAG_WORD_BITS, "a chunk's flags are one word");
    for (std::size_t c = 0, first = 0; first < bodies; ++c, first += SNAPSHOT_CHUNK_SIZE) {
        const std::uint64_t bits = flagWord(visible.data(), c);
        if (bits != 0)
            appendVisibleRuns(out, records[c].data, bits,
                              std::min({SNAPSHOT_CHUNK_SIZE, bodies - first, records[c].count}));
    }
    std::size_t first = snapshot.bodyCount;
    for (const auto& chunk : snapshot.joints) {
        const std::size_t linked = std::min(chunk->count(), chunk->links.size() / JOINT_LINKS);
        for (std::size_t i = 0; i < chunk->count() && first < index.size(); ++i, ++first) {
            const std::int32_t none[JOINT_LINKS] = {-1, -1};
            const std::int32_t* links = i < linked ? chunk->links.data() + i * JOINT_LINKS : none;
            if (jointVisible(flagSet(visible.data(), first), links, visible.data(), bodies))
                appendRecords(out, chunk->records.data() + i * ELEMENT_WIRE_SIZE, 1);
        }
    }
    out.count = static_cast<std::int32_t>(out.bytes / ELEMENT_WIRE_SIZE);
}

void buildReply(const Snapshot& snapshot, const frustum_s& request, CullMemory& memory,
                std::vector<std::uint8_t>& out) {
    ReplyPieces pieces;
    gatherReply(snapshot, request, memory, pieces);
    out.resize(COUNT_WIRE_SIZE);
    encodeCount(pieces.count, out.data());
    for (const ReplyPiece& p : pieces.pieces) out.insert(out.end(), p.data, p.data + p.size);
}

}  // namespace quorel
