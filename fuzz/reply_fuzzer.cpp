// The viewer's reply reading, fed the input as a stream cut into pieces: the
// first byte picks the piece size (1 to 256), the rest is what the server
// sends. Every reply read must be exactly the one an independent walk of the
// stream finds, whatever the pieces, and laid out for drawing in batches
// exactly as its records say (each solid's instance in order, the segments
// cut at the hinges); every record read then goes through the pure parts of
// drawing (frame matrix, plane corners, colour), as a frame would take it.
// The reader holds at most FUZZ_MAX_RECORDS records a reply, so that replies
// beyond its bound are found in inputs of any size.
//
// Mesh answer pieces may come between replies (a count of -20): they go to
// a mesh store as the Client's do (the mesh ids of each reply asked for,
// small bounds so that refusals are reached), and the pieces read must be
// those the whole-buffer decoder finds, taken by a second store fed the
// same way; every mesh that becomes whole is laid out for drawing
// (shadeMesh).
#include <quorel/records.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/reply_reader.h"
#include "client/stream_io.h"
#include "math/draw_list.h"
#include "math/element_geometry.h"
#include "math/mesh_store.h"
#include "math/shaded_mesh.h"

using namespace quorel;

namespace {

// The descriptor the reader is given; recv on it is served from the input.
constexpr int FUZZ_FD = -1000;

// The most records a reply may hold here.
constexpr std::size_t FUZZ_MAX_RECORDS = 16;

struct Stream {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    std::size_t piece = 1;
} stream;

// Bounds of the stores: a few pieces a mesh, a few kilobytes in all.
MeshLimits fuzzLimits() {
    MeshLimits l;
    l.maxBytes = 4096;
    l.maxPieces = 4;
    return l;
}

// One mesh piece taken, by what it holds.
struct PieceSeen {
    std::uint64_t id;
    std::uint32_t index, count;
    std::vector<float> vertices;
    std::vector<std::uint32_t> triangles;
    bool operator==(const PieceSeen& o) const {
        return id == o.id && index == o.index && count == o.count && triangles == o.triangles &&
               vertices.size() == o.vertices.size() &&
               (vertices.empty() ||
                std::memcmp(vertices.data(), o.vertices.data(), 4 * vertices.size()) == 0);
    }
};

PieceSeen seen(const MeshPiece& p) {
    return {p.id, p.index, p.count, p.vertices, p.triangles};
}

// The replies found by reading the stream directly: each complete one, with
// its records, in order, up to the first beyond FUZZ_MAX_RECORDS; `images`
// gets where each one's records begin, `pieces` the pieces the store took
// before each reply and after the last.
std::vector<std::vector<element_s>> expectedReplies(const std::uint8_t* data, std::size_t size,
                                                    std::vector<const std::uint8_t*>* images,
                                                    std::vector<std::vector<PieceSeen>>* pieces) {
    std::vector<std::vector<element_s>> replies;
    MeshStore store(fuzzLimits());
    pieces->assign(1, {});
    std::size_t at = 0;
    while (size - at >= COUNT_WIRE_SIZE) {
        const std::int32_t count = decodeCount(data + at);
        if (count == MESH_ANSWER_MARK) {
            MeshPiece p;
            const std::size_t took = decodeMeshPiece(data + at, size - at, p);
            if (took == 0) break;
            at += took;
            const PieceSeen s = seen(p);
            if (store.receive(std::move(p)) == MeshStore::Outcome::Broken) break;
            pieces->back().push_back(s);
            continue;
        }
        at += COUNT_WIRE_SIZE;
        const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
        if (n > FUZZ_MAX_RECORDS || n > (size - at) / ELEMENT_WIRE_SIZE) break;
        std::vector<element_s> reply;
        images->push_back(data + at);
        for (std::size_t i = 0; i < n; ++i, at += ELEMENT_WIRE_SIZE)
            reply.push_back(decodeElement(data + at));
        store.idsToAsk(reply);
        replies.push_back(std::move(reply));
        pieces->emplace_back();
    }
    return replies;
}

bool sameRecord(const element_s& a, const element_s& b) {
    std::uint8_t x[ELEMENT_WIRE_SIZE], y[ELEMENT_WIRE_SIZE];
    encodeElement(a, x);
    encodeElement(b, y);
    return std::memcmp(x, y, sizeof x) == 0;
}

bool sameInstance(const Instance& a, const Instance& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The list's batches hold, in order, the instance of every solid record,
// and its segments end at its hinges and share out the instances and the
// loose records between them.
bool batchesMatch(const DrawList& list, const std::uint8_t* images) {
    std::size_t next[BATCH_SHAPES] = {}, loose = 0, segment = 0;
    for (std::size_t i = 0; i < list.elements.size(); ++i) {
        const std::uint8_t* image = images + i * ELEMENT_WIRE_SIZE;
        BatchShape shape;
        Instance want, balls[2];
        const Segment& s = list.segments.at(segment);
        if (decodeInstance(image, &shape, &want)) {
            if (next[shape] >= list.instances[shape].size() ||
                !sameInstance(list.instances[shape][next[shape]], want))
                return false;
            ++next[shape];
        } else if (list.elements[i].type == TYPE_CAPSULE) {
            decodeCapsule(image, balls, &want);
            const auto& b = list.instances[BATCH_BALL];
            const auto& c = list.instances[BATCH_CYLINDER];
            if (next[BATCH_BALL] + 2 > b.size() || next[BATCH_CYLINDER] >= c.size() ||
                !sameInstance(c[next[BATCH_CYLINDER]], want) ||
                !sameInstance(b[next[BATCH_BALL]], balls[0]) ||
                !sameInstance(b[next[BATCH_BALL] + 1], balls[1]))
                return false;
            ++next[BATCH_CYLINDER];
            next[BATCH_BALL] += 2;
        } else if (isJointType(list.elements[i].type)) {
            if (s.hinge != static_cast<std::int64_t>(i) || s.looseEnd != loose) return false;
            for (int k = 0; k < BATCH_SHAPES; ++k)
                if (s.first[k] + s.count[k] != next[k]) return false;
            ++segment;
        } else {
            if (loose >= list.loose.size() || list.loose[loose] != i) return false;
            ++loose;
        }
    }
    return segment + 1 == list.segments.size() && list.segments.back().hinge == -1 &&
           loose == list.loose.size() && list.segments.back().looseEnd == loose;
}

// What a frame computes from a record before it reaches GL.
void prepareForDrawing(const element_s& e) {
    float frame[16], corners[PLAN_CORNER_COUNT][3], colour[3];
    elementFrame(e, frame);
    planCorners(e, corners);
    elementColour(e, colour);
}

}  // namespace

extern "C" ssize_t __real_recv(int fd, void* out, std::size_t n, int flags);

// Serves the fuzz stream on FUZZ_FD in pieces of at most stream.piece bytes;
// every other descriptor goes to the system.
extern "C" ssize_t __wrap_recv(int fd, void* out, std::size_t n, int flags) {
    if (fd != FUZZ_FD) return __real_recv(fd, out, n, flags);
    const std::size_t k = std::min({n, stream.piece, stream.size - stream.at});
    std::memcpy(out, stream.data + stream.at, k);
    stream.at += k;
    return static_cast<ssize_t>(k);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    stream = Stream{data + 1, size - 1, 0, static_cast<std::size_t>(data[0]) + 1};
    std::vector<const std::uint8_t*> images;
    std::vector<std::vector<PieceSeen>> expectedPieces;
    const auto expected = expectedReplies(stream.data, stream.size, &images, &expectedPieces);
    ReceiveBuffer in;
    std::size_t replies = 0;
    DrawList reply;
    reply.batched = true;
    MeshStore store(fuzzLimits());
    std::vector<PieceSeen> pieces;
    const PieceSink sink = [&](MeshPiece&& p) {
        const PieceSeen s = seen(p);
        if (store.receive(std::move(p)) == MeshStore::Outcome::Broken) return false;
        pieces.push_back(s);
        if (store.bytesHeld() > fuzzLimits().maxBytes) __builtin_trap();
        return true;
    };
    std::vector<std::uint8_t> scratch;
    for (;;) {
        reply.clear();
        pieces.clear();
        const bool whole = receiveReply(FUZZ_FD, in, reply, FUZZ_MAX_RECORDS, sink, &scratch);
        for (const element_s& e : reply.elements) prepareForDrawing(e);
        for (const WholeMesh& m : store.takeWhole()) {
            if (m.pieces.empty() || m.pieces.size() > fuzzLimits().maxPieces) __builtin_trap();
            shadeMesh(m.pieces);
        }
        if (replies >= expectedPieces.size() || !(pieces == expectedPieces[replies])) __builtin_trap();
        if (reply.elements.size() > FUZZ_MAX_RECORDS) __builtin_trap();
        if (!whole) break;
        if (replies >= expected.size() || reply.elements.size() != expected[replies].size()) __builtin_trap();
        for (std::size_t i = 0; i < reply.elements.size(); ++i)
            if (!sameRecord(reply.elements[i], expected[replies][i])) __builtin_trap();
        if (!batchesMatch(reply, images[replies])) __builtin_trap();
        store.idsToAsk(reply.elements);
        ++replies;
    }
    if (replies != expected.size()) __builtin_trap();
    return 0;
}
