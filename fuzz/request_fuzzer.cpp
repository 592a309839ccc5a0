// The server's handling of one viewer's bytes: a snapshot whose bounding
// spheres and joint links come from the input, then the rest of the input as
// the stream a viewer sends, read by a real connection over a socket pair.
// Every complete view request must get one well-formed reply (planes first,
// then bodies in creation order, then joints, each body at most once), every
// mesh request its whole answer in order (the server's one mesh, of id
// FUZZ_MESH_ID in FUZZ_MESH_PIECES pieces, from the first piece asked; the
// empty answer for any other id, reserved bytes set or a first piece past
// the last), pieces only between replies, and the connection must end at
// the end of the stream.
//
// Input: byte 0 the number of bodies (taken modulo 130, so replies span more
// than two chunks), 16 bytes of sphere per body, one byte of joint count
// (modulo 16: half of it the count, its low bit whether the joints' spheres
// are kept) with two link bytes (signed) and 16 bytes of sphere per joint,
// then the stream, of which at most MAX_STREAM bytes are used. The snapshot's
// culling index is made from those spheres, as the library makes it.
#include <netinet/in.h>
#include <quorel/mesh_records.h>
#include <quorel/records.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "cull/culling.h"
#include "serve/serving_state.h"
#include "serve/viewer_connection.h"
#include "snapshot/snapshot.h"
#include "snapshot/snapshot_channel.h"

using namespace quorel;

namespace {

constexpr std::size_t MAX_BODIES = 130;
constexpr std::size_t MAX_JOINTS = 8;
constexpr std::size_t MAX_STREAM = 16 * FRUSTUM_WIRE_SIZE + FRUSTUM_WIRE_SIZE / 2;
constexpr std::uint64_t FUZZ_MESH_ID = 0x4D48;
constexpr std::uint32_t FUZZ_MESH_PIECES = 3;

// One mesh of FUZZ_MESH_PIECES pieces of one triangle each.
class OneMesh : public MeshProvider {
  public:
    OneMesh() {
        auto pieces = std::make_shared<ServedMesh>();
        for (std::uint32_t i = 0; i < FUZZ_MESH_PIECES; ++i) {
            MeshPiece p;
            p.id = FUZZ_MESH_ID;
            p.index = i;
            p.count = FUZZ_MESH_PIECES;
            p.totalTriangles = FUZZ_MESH_PIECES;
            p.vertices = {0, 0, static_cast<float>(i), 1, 0, 0, 0, 1, 0};
            p.triangles = {0, 1, 2};
            pieces->push_back(std::move(p));
        }
        mesh_ = std::move(pieces);
    }
    std::shared_ptr<const ServedMesh> mesh(std::uint64_t id) const override {
        return id == FUZZ_MESH_ID ? mesh_ : nullptr;
    }

  private:
    std::shared_ptr<const ServedMesh> mesh_;
};

// What the stream asked for, in order: a view request (id 0 and `view`) or
// the pieces a mesh request is owed.
struct Owed {
    bool view = false;
    std::uint64_t id = 0;
    std::uint32_t first = 0, count = 0;  // count 0: the empty answer
};

std::deque<Owed> owedFor(const std::uint8_t* stream, std::size_t size) {
    std::deque<Owed> owed;
    for (std::size_t at = 0; at + FRUSTUM_WIRE_SIZE <= size; at += FRUSTUM_WIRE_SIZE) {
        Owed o;
        MeshRequest r;
        if (!isMeshRequest(stream + at)) {
            o.view = true;
        } else {
            o.id = wire::getU64(stream + at + MESH_REQUEST_ID_OFFSET);
            if (decodeMeshRequest(stream + at, r) && r.id == FUZZ_MESH_ID &&
                r.firstPiece < FUZZ_MESH_PIECES) {
                o.first = r.firstPiece;
                o.count = FUZZ_MESH_PIECES;
            }
        }
        owed.push_back(o);
    }
    return owed;
}

// Hands out input bytes, zeros once it is used up.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    void bytes(void* out, std::size_t n) {
        auto* p = static_cast<std::uint8_t*>(out);
        for (std::size_t i = 0; i < n; ++i) p[i] = byte();
    }
};

// A record of `type` whose position x holds `tag`, so a reply can be traced
// back to the element it came from.
std::vector<std::uint8_t> taggedRecord(std::uint8_t type, double tag) {
    element_s e{};
    e.type = type;
    e.position[0] = tag;
    std::vector<std::uint8_t> bytes(ELEMENT_WIRE_SIZE);
    encodeElement(e, bytes.data());
    return bytes;
}

std::shared_ptr<const Snapshot> makeSnapshot(Input& in) {
    auto s = std::make_shared<Snapshot>();
    auto planes = std::make_shared<RecordChunk>();
    planes->records = taggedRecord(TYPE_PLAN, -1);
    s->planes = planes;
    const std::size_t bodies = in.byte() % MAX_BODIES;
    for (std::size_t i = 0; i < bodies; ++i) {
        if (i % SNAPSHOT_CHUNK_SIZE == 0) s->bodies.push_back(std::make_shared<RecordChunk>());
        auto& chunk = const_cast<RecordChunk&>(*s->bodies.back());
        const auto r = taggedRecord(TYPE_BOITE, static_cast<double>(i));
        chunk.records.insert(chunk.records.end(), r.begin(), r.end());
        float sphere[SPHERE_FLOATS];
        in.bytes(sphere, sizeof sphere);
        chunk.spheres.insert(chunk.spheres.end(), sphere, sphere + SPHERE_FLOATS);
    }
    s->bodyCount = bodies;
    // Joints with spheres of their own when the input's byte is even, else
    // none (then they meet every volume).
    const std::size_t joints = in.byte() % (2 * MAX_JOINTS);
    const bool jointSpheres = joints % 2 == 0;
    if (joints / 2 > 0) {
        auto chunk = std::make_shared<RecordChunk>();
        for (std::size_t j = 0; j < joints / 2; ++j) {
            const auto r = taggedRecord(TYPE_CHARNIERE, static_cast<double>(j));
            chunk->records.insert(chunk->records.end(), r.begin(), r.end());
            chunk->links.push_back(static_cast<std::int8_t>(in.byte()));
            chunk->links.push_back(static_cast<std::int8_t>(in.byte()));
            float sphere[SPHERE_FLOATS];
            in.bytes(sphere, sizeof sphere);
            if (jointSpheres) chunk->spheres.insert(chunk->spheres.end(), sphere, sphere + SPHERE_FLOATS);
        }
        s->joints.push_back(chunk);
        s->jointCount = joints / 2;
    }
    return s;
}

// Checks one reply: the plane, then bodies in increasing order, then joints
// in increasing order.
void checkReply(const std::uint8_t* reply, std::int32_t count, std::size_t bodies, std::size_t joints) {
    if (count < 1 || static_cast<std::size_t>(count) > 1 + bodies + joints) __builtin_trap();
    double last = -1;
    bool inJoints = false;
    for (std::int32_t i = 0; i < count; ++i) {
        const element_s e = decodeElement(reply + COUNT_WIRE_SIZE + i * ELEMENT_WIRE_SIZE);
        if ((i == 0) != (e.type == TYPE_PLAN)) __builtin_trap();
        if (i == 0) continue;
        if (e.type == TYPE_CHARNIERE && !inJoints) inJoints = true, last = -1;
        if (inJoints && e.type != TYPE_CHARNIERE) __builtin_trap();
        if (e.position[0] <= last) __builtin_trap();
        last = e.position[0];
    }
}

// Takes whole replies and mesh pieces out of what the peer end has
// received: the replies in the order of the view requests, the pieces of
// each mesh request whole and in order, none cutting into a reply, and
// mesh answers in the order asked. Returns the replies taken.
std::size_t takeReplies(std::vector<std::uint8_t>& got, std::deque<Owed> owed, std::size_t bodies,
                        std::size_t joints) {
    std::size_t replies = 0, at = 0;
    std::deque<Owed> meshes;
    for (const Owed& o : owed)
        if (!o.view) meshes.push_back(o);
    while (got.size() - at >= COUNT_WIRE_SIZE) {
        if (static_cast<std::int32_t>(wire::getU32(got.data() + at)) == MESH_ANSWER_MARK) {
            MeshPiece p;
            const std::size_t n = decodeMeshPiece(got.data() + at, got.size() - at, p);
            if (n == 0 || meshes.empty()) __builtin_trap();
            Owed& m = meshes.front();
            if (p.id != m.id || p.count != m.count || (m.count != 0 && p.index != m.first)) __builtin_trap();
            if (m.count == 0 || ++m.first == m.count) meshes.pop_front();
            at += n;
            continue;
        }
        const std::int32_t count = decodeCount(got.data() + at);
        const std::size_t length =
            COUNT_WIRE_SIZE + static_cast<std::size_t>(std::max(count, 0)) * ELEMENT_WIRE_SIZE;
        if (got.size() - at < length) break;
        checkReply(got.data() + at, count, bodies, joints);
        at += length;
        ++replies;
    }
    if (!meshes.empty()) __builtin_trap();
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(at));
    return replies;
}

// Reads what the peer end receives until the end of the stream.
void drain(int fd, std::vector<std::uint8_t>& got) {
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        got.insert(got.end(), buf, buf + n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    ServingState state;
    state.channel = std::make_shared<SnapshotChannel>();
    const auto snapshot = makeSnapshot(in);
    state.channel->publish(snapshot);
    state.setMeshProvider(std::make_shared<OneMesh>());
    const std::size_t streamSize = std::min(size - std::min(size, in.at), MAX_STREAM);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    if (streamSize > 0 &&
        send(pair[1], data + in.at, streamSize, MSG_NOSIGNAL) != static_cast<ssize_t>(streamSize))
        __builtin_trap();
    shutdown(pair[1], SHUT_WR);

    // The connection serves on a thread of its own, as in the server, while
    // this one reads its replies; it ends at the end of the stream, then
    // shuts its socket so that the reading here ends too.
    std::vector<std::uint8_t> got;
    {
        ViewerConnection c(pair[0], "fuzz", htonl(INADDR_LOOPBACK), ViewerConnection::Clock::now());
        std::thread server([&] {
            c.serve(state);
            c.end("served");
        });
        drain(pair[1], got);
        server.join();
        if (std::strcmp(c.endReason(), "served") == 0) __builtin_trap();  // serve() ended without a reason
    }
    const std::deque<Owed> owed = owedFor(data + in.at, streamSize);
    const std::size_t views = static_cast<std::size_t>(
        std::count_if(owed.begin(), owed.end(), [](const Owed& o) { return o.view; }));
    const std::size_t replies = takeReplies(got, owed, snapshot->bodyCount, snapshot->jointCount);
    close(pair[1]);
    if (replies != views || !got.empty()) __builtin_trap();
    return 0;
}
