// A server answering mesh requests between a viewer's replies, from a mesh
// provider of the test's own, over 127.0.0.1.
#include <quorel/mesh_records.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "loopback_client.h"
#include "mesh.h"
#include "mesh_answers.h"
#include "mesh_pieces.h"
#include "serve/server_access.h"
#include "serving_fixture.h"
#include "sim/handle_access.h"

using namespace std::chrono_literals;

namespace {

// Meshes by id, made by the test.
class TestProvider : public MeshProvider {
  public:
    // Adding under an id already in use replaces its mesh, while pointers handed out earlier keep
    // the old one alive. The map has no lock, so the tests add every mesh before a server is given
    // the provider.
    void add(std::uint64_t id, const testsupport::TestMesh& mesh, std::uint32_t trianglesPerPiece) {
        meshes_[id] =
            std::make_shared<const ServedMesh>(testsupport::meshPiecesOf(id, mesh, trianglesPerPiece));
    }
    // An id not in the map gives null, never an empty mesh. The shared pointer keeps the pieces
    // alive for as long as the caller holds it.
    std::shared_ptr<const ServedMesh> mesh(std::uint64_t id) const override {
        auto it = meshes_.find(id);
        return it == meshes_.end() ? nullptr : it->second;
    }

  private:
    std::map<std::uint64_t, std::shared_ptr<const ServedMesh>> meshes_;
};

// Exact equality, with no tolerance on the vertices: a piece passes only if it comes off the wire
// with the same values it had in the provider.
bool samePiece(const MeshPiece& a, const MeshPiece& b) {
    return a.id == b.id && a.index == b.index && a.count == b.count && a.totalTriangles == b.totalTriangles &&
           a.vertices == b.vertices && a.triangles == b.triangles;
}

// The pieces of `id` among `pieces`, in the order they came.
std::vector<MeshPiece> piecesOf(const std::vector<MeshPiece>& pieces, std::uint64_t id) {
    std::vector<MeshPiece> out;
    for (const MeshPiece& p : pieces)
        if (p.id == id) out.push_back(p);
    return out;
}

class MeshServingTest : public ServingTest {
  protected:
    // Shared, because the server answers from it while the tests go on reading the expected pieces
    // from the same object.
    std::shared_ptr<TestProvider> provider = std::make_shared<TestProvider>();
    // The tests that expect a reply.count of 1 rely on this being the only body in the world.
    std::unique_ptr<Box> box = testsupport::makeBoxAt(*univers, 1, 1, 1, 1, 0, 0, 0.5);

    // The provider is set through *serveur, so serve() has to run first. Tests of the world's own
    // meshes call serve() directly instead.
    void serveMeshes(ServerOptions o = loopback()) {
        serve(o);
        ServerAccess::setMeshProvider(*serveur, provider);
    }

    // Sends view requests until `n` pieces have come; false when a request
    // fails or a thousand replies bring them not.
    static bool requestUntilPieces(testsupport::ViewerPeer& peer, std::size_t n) {
        // The bound counts requests, not time. If enough pieces are already there, no request is
        // sent and the result is true. More than `n` may have come by the end, so a test that
        // needs an exact number checks the size itself.
        for (int i = 0; i < 1000 && peer.pieces().size() < n; ++i)
            if (!peer.request(testsupport::startCameraRequest())) return false;
        return peer.pieces().size() >= n;
    }
};

TEST_F(MeshServingTest, UnknownIdsAndRequestsOfALaterKindGetTheEmptyAnswer) {
    provider->add(7, testsupport::sphereMesh(1), 8);  // 32 triangles in 4 pieces
    struct Case {
        const char* name;
        bool withProvider;
        std::uint64_t id;
        std::uint32_t firstPiece;
        std::uint32_t flags;
    };
    // Each case departs in one thing from a request that would be answered: id 7, first piece 0,
    // no flags, provider set. The mesh's pieces are 0 to 3, so a first piece of 4 is the lowest
    // one out of range.
    const Case cases[] = {
        {"no provider: every id is unknown", false, 7, 0, 0},
        {"an id the provider does not hold", true, 8, 0, 0},
        {"a first piece past the last", true, 7, 4, 0},
        {"reserved flags", true, 7, 0, 1},
    };
    serve();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the peer connects, so its request can't meet the previous case's provider.
        ServerAccess::setMeshProvider(*serveur, c.withProvider ? provider : nullptr);
        testsupport::ViewerPeer peer(port());
        ASSERT_TRUE(peer.connected());
        std::uint8_t bytes[MESH_REQUEST_WIRE_SIZE];
        encodeMeshRequest(MeshRequest{c.id, c.firstPiece}, bytes);
        // The request above is built from an id and a first piece only, so the flags are written
        // straight into the encoded bytes.
        wire::putU32(bytes + MESH_REQUEST_FLAGS_OFFSET, c.flags);
        ASSERT_TRUE(peer.sendRaw(bytes));
        ASSERT_TRUE(requestUntilPieces(peer, 1));
        // The wait is over at one piece or more; this rejects a mesh answered with its pieces as
        // well.
        ASSERT_EQ(peer.pieces().size(), 1u);
        EXPECT_TRUE(samePiece(peer.pieces()[0], unknownMeshPiece(c.id)));
        testsupport::PeerReply reply;
        ASSERT_TRUE(peer.request(testsupport::startCameraRequest(), &reply)) << "the viewer is still served";
        EXPECT_EQ(reply.count, 1);
    }
}

TEST_F(MeshServingTest, AServerOfAWorldAnswersFromTheWorldsMeshes) {
    provider->add(3, testsupport::sphereMesh(2), 32);  // 128 triangles in 4 pieces
    // Given to the world before serve(), and not to the server, so the answers can only come by
    // way of the world.
    HandleAccess::state(*univers)->setMeshProvider(provider);
    serve();
    testsupport::ViewerPeer peer(port());
    ASSERT_TRUE(peer.askMesh(3));
    ASSERT_TRUE(requestUntilPieces(peer, 4));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(samePiece(peer.pieces()[i], (*provider->mesh(3))[i]));
}

// The world's own provider: a mesh its shapes use is answered, cut into its
// pieces, and one it does not hold gets the empty answer.
TEST_F(MeshServingTest, AServerOfAWorldServesTheMeshesOfItsShapes) {
    auto cube = std::make_shared<meshes::Mesh>();
    // Bit k of i picks the side on axis k: vertex 5, binary 101, is (0.25, -0.25, 0.25). The
    // triangle indices below depend on this numbering.
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) cube->vertices.push_back((i >> k & 1) ? 0.25 : -0.25);
    cube->triangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                       2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    meshes::MeshPart part;
    part.triangleCount = 12;
    cube->parts.push_back(part);
    meshes::computeBounds(*cube);
    // The id is taken from the mesh, so this comes after its vertices, triangles and parts are in
    // place.
    cube->id = meshes::meshId(*cube);
    Shape shape;
    shape.type = ShapeType::Mesh;
    shape.mesh = cube;
    StaticShape floor(*univers, shape);
    ASSERT_TRUE(floor.ok()) << floor.error();
    std::vector<MeshPiece> expected;
    ASSERT_TRUE(meshes::meshPieces(*cube, expected).ok());
    serve();
    testsupport::ViewerPeer peer(port());
    ASSERT_TRUE(peer.askMesh(cube->id));
    ASSERT_TRUE(requestUntilPieces(peer, expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(samePiece(peer.pieces()[i], expected[i]));
    // A second viewer starts with no pieces, so its pieces()[0] is the answer for the unknown id
    // and not a piece of the cube.
    testsupport::ViewerPeer other(port());
    ASSERT_TRUE(other.askMesh(cube->id + 1));
    ASSERT_TRUE(requestUntilPieces(other, 1));
    EXPECT_EQ(other.pieces()[0].count, 0u) << "an id the world does not hold is unknown";
}

TEST_F(MeshServingTest, AMeshInManyPiecesComesWholeBetweenReplies) {
    const testsupport::TestMesh sphere = testsupport::sphereMesh(7);  // 131,072 triangles
    // The id has bits set in both 32-bit halves, so losing either half on the way would make
    // samePiece fail.
    provider->add(0x1234567890abcdefull, sphere, 512);                // 256 pieces
    serveMeshes();
    testsupport::ViewerPeer peer(port());
    ASSERT_TRUE(peer.askMesh(0x1234567890abcdefull));
    ASSERT_TRUE(requestUntilPieces(peer, 256));
    const std::shared_ptr<const ServedMesh> expected = provider->mesh(0x1234567890abcdefull);
    ASSERT_EQ(peer.pieces().size(), expected->size());
    for (std::size_t i = 0; i < expected->size(); ++i)
        ASSERT_TRUE(samePiece(peer.pieces()[i], (*expected)[i])) << "piece " << i;
    // Compares the replies counted before the last piece with those before the first. They would
    // be equal if all 256 pieces went out in one gap between replies.
    EXPECT_GT(peer.repliesBeforePieces().back(), peer.repliesBeforePieces().front())
        << "replies went out while the mesh's pieces did";
    testsupport::PeerReply reply;
    ASSERT_TRUE(peer.request(testsupport::startCameraRequest(), &reply));
    EXPECT_EQ(reply.count, 1);
}

TEST_F(MeshServingTest, ManyMeshesAskedAtOnceAllComeAndRepliesGoOn) {
    // 2,048 triangles each, so 64 meshes make 512 pieces in all.
    for (std::uint64_t id = 1; id <= 64; ++id)
        provider->add(id, testsupport::sphereMesh(4), 256);  // 8 pieces
    serveMeshes();
    testsupport::ViewerPeer peer(port());
    // All 64 requests go out before the first view request, so the answers have to queue.
    for (std::uint64_t id = 1; id <= 64; ++id) ASSERT_TRUE(peer.askMesh(id));
    ASSERT_TRUE(requestUntilPieces(peer, 64 * 8));
    for (std::uint64_t id = 1; id <= 64; ++id) {
        const std::vector<MeshPiece> got = piecesOf(peer.pieces(), id);
        const std::shared_ptr<const ServedMesh> expected = provider->mesh(id);
        ASSERT_EQ(got.size(), expected->size()) << "mesh " << id;
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(samePiece(got[i], (*expected)[i]));
    }
    // Answered in the order asked: mesh 1's pieces first, mesh 64's last.
    EXPECT_EQ(peer.pieces().front().id, 1u);
    EXPECT_EQ(peer.pieces().back().id, 64u);
    EXPECT_GE(peer.replies(), 1u);
}

TEST_F(MeshServingTest, APeerThatAsksAndNeverReadsIsDroppedOthersServed) {
    provider->add(5, testsupport::sphereMesh(8), 16384);  // 524,288 triangles, about 9 MB
    ServerOptions o = loopback();
    o.replyProgressTimeout = 300ms;
    serveMeshes(o);
    // A plain socket that the test doesn't read until the end, so the server's writes to it come
    // to a halt.
    const int stalled = testsupport::connectLoopback(port(), 16 * 1024);
    ASSERT_GE(stalled, 0);
    std::uint8_t bytes[MESH_REQUEST_WIRE_SIZE];
    encodeMeshRequest(MeshRequest{5, 0}, bytes);
    // Asked 50 times: far more than the kernel's buffers hold.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(testsupport::sendAll(stalled, bytes, sizeof bytes));
    // Waits until the stalled peer is counted before the polite one connects, so the later change
    // from 2 to 1 shows that one of them left.
    ASSERT_TRUE(waitUntil([&] { return serveur->viewers() == 1; }));
    testsupport::ViewerPeer polite(port());
    ASSERT_TRUE(polite.askMesh(5));
    ASSERT_TRUE(requestUntilPieces(polite, provider->mesh(5)->size())) << "the polite peer gets its mesh";
    ASSERT_TRUE(waitUntil([&] { return serveur->viewers() == 2; }));
    // The count alone doesn't say which peer went; the request on the polite one below does.
    EXPECT_TRUE(waitUntil([&] { return serveur->viewers() == 1; })) << "the stalled peer is dropped";
    EXPECT_TRUE(polite.request(testsupport::startCameraRequest())) << "the polite peer is still served";
    // What the kernel had taken is readable, then the stream ends.
    std::vector<std::uint8_t> sink(64 * 1024);
    // recv gives 0 at an orderly end and -1 after a reset, and either ends the loop below.
    ssize_t n;
    std::size_t total = 0;
    while ((n = recv(stalled, sink.data(), sink.size(), 0)) > 0) total += static_cast<std::size_t>(n);
    // 50 times 9 MiB is 471,859,200, which still fits the 32-bit unsigned product. Staying below
    // it shows that the 50 answers were not all sent.
    EXPECT_LT(total, 50 * (9u << 20));
    close(stalled);
}

TEST_F(MeshServingTest, AViewerAskingPastTheBoundIsDropped) {
    provider->add(9, testsupport::sphereMesh(8), 16384);  // about 9 MB, more than a socket holds
    serveMeshes();
    testsupport::ViewerPeer peer(port());
    // Nothing is read between requests, so the answers pile up. The result is ignored because a
    // send may fail once the server has closed the connection.
    for (int i = 0; i < 300 && peer.connected(); ++i) (void)peer.askMesh(9);
    EXPECT_TRUE(peer.waitForClose(10s));
    testsupport::ViewerPeer next(port());
    // The provider holds only id 9, so one empty answer is enough to show that the server still
    // works.
    ASSERT_TRUE(next.askMesh(1000));
    EXPECT_TRUE(requestUntilPieces(next, 1)) << "the server goes on serving others";
}

}  // namespace
