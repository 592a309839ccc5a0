// The Client fetching meshes: against a scripted server that serves mesh
// answers whole, in pieces, for unknown ids, stalling or closing part way;
// the bounds on what it holds; answers that break the stream.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "math/view_volume.h"
#include "mesh_answers.h"
#include "replies.h"
#include "scripted_server.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedServer;

// Only a failing test waits this long; waits end as soon as their condition holds.
constexpr auto kDeadline = 30s;
// All eight bytes differ, so an id cut to 32 bits or with its bytes swapped would not match.
constexpr std::uint64_t kId = 0x1234567890abcdefull;

ScriptedServer::Reply replyWith(const std::vector<element_s>& elements) {
    ScriptedServer::Reply r;
    r.bytes = testsupport::replyBytes(elements);
    return r;
}

// The scale differs on each axis, and several elements may carry the same id.
element_s meshAt(std::uint64_t id, double x) {
    const double position[3] = {x, 0, 0}, scale[3] = {1, 2, 3};
    return testsupport::meshElement(id, position, scale, 200, 0, 200);
}

element_s box() {
    return testsupport::centreBox(10, 20, 30);
}

// The triangles are a flat list of vertex indices, three to a triangle.
std::size_t trianglesOf(const WholeMesh& m) {
    std::size_t n = 0;
    for (const MeshPiece& p : m.pieces) n += p.triangles.size() / 3;
    return n;
}

class ClientMeshTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = ScriptedServer::start();
        ASSERT_TRUE(server);
    }
    // The client has to go first. Its callbacks write to members declared after it, which would
    // otherwise be destroyed before it is, and the tests that loop over cases also replace the
    // server it talks to.
    void TearDown() override { client.reset(); }

    // Tests set up the server's replies and meshes before calling this, so that the first requests
    // already find them.
    void connect(MeshLimits limits = {}) {
        client = Client::connect(
            "127.0.0.1", server->port(), [this](element_s* e) { drawn.push_back(*e); },
            [this](const char* line) {
                // Lines may be printed from another thread than the test's, hence the lock. The
                // drawn and arrived lists have none, so their callbacks must run on the thread
                // that calls dessine().
                std::lock_guard<std::mutex> hold(linesLock);
                lines.push_back(line);
            },
            nullptr, Client::MAX_REPLY_RECORDS, limits);
        ASSERT_TRUE(client);
        client->setMeshSink([this](std::vector<WholeMesh>&& meshes) {
            for (WholeMesh& m : meshes) arrived.push_back(std::move(m));
        });
        client->setFrustum(VIEW_LEFT, VIEW_RIGHT, VIEW_BOTTOM, VIEW_TOP, VIEW_NEAR, VIEW_FAR);
        float view[16];
        viewMatrix(0, -30, 8, view);
        ASSERT_EQ(client->setModelviewMatrix(view), 0);
    }

    // Draws frames, as the window does, until done() holds; false at the deadline.
    template <typename Done>
    bool drawUntil(Done done) {
        // The condition is tested before the first frame, so one that already holds draws nothing
        // and leaves the drawn list as it was.
        for (auto start = std::chrono::steady_clock::now(); !done();) {
            if (std::chrono::steady_clock::now() - start > kDeadline) return false;
            // Emptied before each frame, so that the list holds one frame's elements and not a
            // running total.
            drawn.clear();
            client->dessine();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    bool drawUntilState(std::uint64_t id, MeshStore::State s) {
        return drawUntil([&] { return client->meshState(id) == s; });
    }

    std::size_t askedFor(std::uint64_t id) {
        std::size_t n = 0;
        for (std::uint64_t asked : server->meshRequests()) n += asked == id;
        return n;
    }

    // The whole line has to match, its newline included.
    int printedCount(const std::string& line) {
        std::lock_guard<std::mutex> hold(linesLock);
        int n = 0;
        for (const std::string& l : lines) n += l == line;
        return n;
    }

    void manyMeshes(MeshLimits limits);

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<Client> client;
    std::vector<element_s> drawn;
    std::vector<WholeMesh> arrived;
    std::mutex linesLock;
    std::vector<std::string> lines;
};

TEST_F(ClientMeshTest, NoMeshElementNoMeshRequest) {
    server->setDefaultReply(replyWith({box()}));
    connect();
    // Five requests answered with a mesh-free list give the client several chances to ask wrongly.
    ASSERT_TRUE(drawUntil([&] { return server->requestCount() >= 5; }));
    EXPECT_TRUE(server->meshRequests().empty()) << "a server that does not serve meshes is asked for one";
}

// Each way a server may answer: the mesh arrives whole (asked once, or again
// after a reconnection when the answer was cut off), or is known to be
// unknown.
TEST_F(ClientMeshTest, AnswersWholeInPiecesUnknownStalledOrCut) {
    // sphereMesh(n) has 8 * 4^n triangles, so 3 gives 512. At 7 a piece that makes 74 pieces, the
    // last of a single triangle; at 50 a piece, 11; at 16384, just one.
    const testsupport::TestMesh sphere = testsupport::sphereMesh(3);  // 512 triangles
    const std::size_t total = sphere.triangles.size() / 3;
    struct Case {
        const char* name;
        bool served;
        std::uint32_t trianglesPerPiece;
        std::size_t sendSize;
        std::size_t stallAfter, closeAfter;  // bytes; max for none
        bool whole;
        std::size_t requests;  // mesh requests for the id, in the end
        int reconnections;
    };
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    const Case cases[] = {
        {"whole, one piece", true, 16384, 0, none, none, true, 1, 0},
        {"many pieces, small sends", true, 7, 13, none, none, true, 1, 0},
        {"unknown id", false, 0, 0, none, none, false, 1, 0},
        {"stalls mid-mesh", true, 50, 0, 2000, none, true, 2, 1},
        {"closes mid-piece", true, 50, 100, none, 1000, true, 2, 1},
        {"closes mid-header", true, 50, 0, none, 20, true, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is torn down and set up by hand so that each case has a new server and
        // client. The lists are cleared only after that, when the old client can add nothing more
        // to them.
        TearDown();
        SetUp();
        arrived.clear();
        lines.clear();
        if (c.served) {
            ScriptedServer::MeshAnswer answer;
            answer.bytes =
                testsupport::answerBytes(testsupport::meshPiecesOf(kId, sphere, c.trianglesPerPiece));
            answer.pieceSize = c.sendSize;
            answer.stallAfter = c.stallAfter;
            answer.closeAfter = c.closeAfter;
            server->serveMesh(kId, answer);
        }
        // Two elements name the same mesh, and the request count below still has to be one for
        // each connection that asks.
        server->setDefaultReply(replyWith({box(), meshAt(kId, 1), meshAt(kId, -1)}));
        connect();
        if (c.stallAfter != none) {
            // A wait of 0 ms only looks, so frames go on being drawn while the server comes to the
            // stall.
            ASSERT_TRUE(drawUntil([&] { return server->waitForStall(0ms); }));
            // Drawing goes on while the answer is held: the list is there,
            // the mesh is not. (The reply naming it may reach the list a
            // little after the request the stall holds.)
            EXPECT_TRUE(drawUntil([&] { return drawn.size() == 3u; }));
            EXPECT_EQ(client->meshState(kId), MeshStore::State::Asked);
            EXPECT_TRUE(arrived.empty());
            // Ends the stalled answer. The client reconnects and asks for the mesh from the start,
            // which is why this case counts two requests and still delivers the mesh once.
            server->dropConnection();
        }
        ASSERT_TRUE(drawUntilState(kId, c.whole ? MeshStore::State::Whole : MeshStore::State::Unknown));
        // Many more replies naming the id ask for it no more.
        const std::size_t seen = server->requestCount();
        // Five further replies pass before counting; a client that asked again for each reply
        // would show it here.
        ASSERT_TRUE(drawUntil([&] { return server->requestCount() >= seen + 5; }));
        EXPECT_EQ(askedFor(kId), c.requests);
        EXPECT_EQ(printedCount("Connexion perdue\n"), c.reconnections);
        if (c.whole) {
            ASSERT_EQ(arrived.size(), 1u) << "the mesh is handed over once";
            EXPECT_EQ(arrived[0].id, kId);
            EXPECT_EQ(trianglesOf(arrived[0]), total);
            // The pieces are handed over in order, numbered from 0 without a gap. After a cut
            // answer this also shows that nothing from the first attempt was kept.
            std::size_t index = 0;
            for (const MeshPiece& p : arrived[0].pieces) EXPECT_EQ(p.index, index++);
        } else {
            EXPECT_TRUE(arrived.empty());
        }
    }
}

TEST_F(ClientMeshTest, UnknownIdIsAskedAgainAfterReconnection) {
    server->setDefaultReply(replyWith({meshAt(kId, 0)}));
    connect();
    ASSERT_TRUE(drawUntilState(kId, MeshStore::State::Unknown));
    // Read before the drop, so the wait below can be satisfied only by a new connection.
    const std::size_t connections = server->connectionCount();
    server->dropConnection();
    ASSERT_TRUE(server->waitForConnections(connections + 1, kDeadline));
    // "Unknown" lasts for one connection only: after a reconnection the id is asked for once more.
    // The server still does not have it, so it ends as unknown again.
    ASSERT_TRUE(drawUntil([&] { return askedFor(kId) == 2; }));
    EXPECT_TRUE(drawUntilState(kId, MeshStore::State::Unknown));
}

// 40 meshes in one reply, asked all at once or a few at a time.
TEST_F(ClientMeshTest, ManyMeshesAskedAtOnceEachArrive) {
    // 64 is more than the 40 meshes, so all may be asked for together. With 3, each answer has to
    // make room for the next request, and a slot that was not given back would leave meshes
    // waiting until the deadline.
    for (std::size_t outstanding : {std::size_t(64), std::size_t(3)}) {
        SCOPED_TRACE("outstanding " + std::to_string(outstanding));
        TearDown();
        SetUp();
        arrived.clear();
        lines.clear();
        MeshLimits limits;
        limits.maxOutstanding = outstanding;
        manyMeshes(limits);
    }
}

void ClientMeshTest::manyMeshes(MeshLimits limits) {
    std::vector<element_s> elements;
    // The ids go through spheres of 8, 32 and 128 triangles, which at 5 a piece make 2, 7 and 26
    // pieces, so long and short answers are mixed.
    for (std::uint64_t id = 1; id <= 40; ++id) {
        ScriptedServer::MeshAnswer answer;
        answer.bytes = testsupport::answerBytes(
            testsupport::meshPiecesOf(id, testsupport::sphereMesh(static_cast<int>(id % 3)), 5));
        server->serveMesh(id, answer);
        elements.push_back(meshAt(id, static_cast<double>(id)));
    }
    server->setDefaultReply(replyWith(elements));
    connect(limits);
    ASSERT_TRUE(drawUntil([&] { return arrived.size() == 40; }));
    // The total and the count for each id together show that every mesh was asked for once and
    // that no other id was.
    EXPECT_EQ(server->meshRequests().size(), 40u);
    for (std::uint64_t id = 1; id <= 40; ++id) EXPECT_EQ(askedFor(id), 1u) << id;
    EXPECT_EQ(printedCount("Connexion perdue\n"), 0);
}

// A mesh beyond a bound is refused without losing the connection; the
// others still arrive.
TEST_F(ClientMeshTest, MeshesBeyondTheBoundsAreRefusedAndTheConnectionKept) {
    const testsupport::TestMesh sphere = testsupport::sphereMesh(2);  // 128 triangles
    struct Case {
        const char* name;
        MeshLimits limits;
    };
    // The first case allows 4 pieces where the big mesh has 8, with ample room for its bytes. The
    // second allows the pieces but only 1500 bytes, against about 2700. The small mesh fits within
    // both.
    const Case cases[] = {
        {"pieces a mesh", {std::size_t(1) << 20, 4}},
        {"bytes in all", {1500, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        arrived.clear();
        lines.clear();
        ScriptedServer::MeshAnswer big, small;
        big.bytes = testsupport::answerBytes(testsupport::meshPiecesOf(1, sphere, 16));  // 8 pieces, ~2.7 kB
        small.bytes = testsupport::answerBytes(
            testsupport::meshPiecesOf(2, testsupport::sphereMesh(0), 8));  // 1 piece, 168 bytes
        server->serveMesh(1, big);
        server->serveMesh(2, small);
        server->setDefaultReply(replyWith({meshAt(1, 0), meshAt(2, 1)}));
        connect(c.limits);
        // The big mesh's answer is still on its way through the stream when it is refused. Its
        // remaining bytes have to be read past, or the small mesh's answer would not be
        // understood.
        ASSERT_TRUE(drawUntilState(1, MeshStore::State::Refused));
        ASSERT_TRUE(drawUntilState(2, MeshStore::State::Whole));
        // A refusal is final for the connection: three more replies naming the id must not bring a
        // second request.
        const std::size_t seen = server->requestCount();
        ASSERT_TRUE(drawUntil([&] { return server->requestCount() >= seen + 3; }));
        EXPECT_EQ(askedFor(1), 1u);
        EXPECT_EQ(printedCount("Connexion perdue\n"), 0);
        ASSERT_EQ(arrived.size(), 1u);
        EXPECT_EQ(arrived[0].id, 2u);
    }
}

// Pieces that break the answer are a broken connection: the list is kept,
// and the viewer reconnects.
TEST_F(ClientMeshTest, PiecesThatBreakTheAnswerAreABrokenConnection) {
    // 32 triangles at 8 a piece make four pieces, enough to put two of them out of order.
    const testsupport::TestMesh sphere = testsupport::sphereMesh(1);
    auto pieces = [&](std::uint64_t id) { return testsupport::meshPiecesOf(id, sphere, 8); };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool wholeFirst = false;  // the mesh is whole before the fault
    };
    std::vector<Case> cases;
    // These bytes are sent as the answer to kId, but their headers carry 99.
    cases.push_back({"a piece of an id never asked", testsupport::answerBytes(pieces(99))});
    {
        auto p = pieces(kId);
        // The first piece to arrive then carries index 1 where 0 is due.
        std::swap(p[0], p[1]);
        cases.push_back({"pieces out of order", testsupport::answerBytes(p)});
    }
    {
        auto p = pieces(kId);
        // One repeated piece after the last is enough. By then the mesh is complete, so the fault
        // comes after it is whole, and it has to stay whole.
        p.push_back(p[0]);
        cases.push_back({"the answer twice over", testsupport::answerBytes(p), true});
    }
    {
        std::vector<std::uint8_t> b = testsupport::answerBytes(pieces(kId));
        // Changes one byte in the first piece's header; all else in the answer is in order.
        b[MESH_PIECE_RESERVED_OFFSET] = 1;
        cases.push_back({"a header with reserved bytes set", b});
    }
    {
        const auto p = pieces(kId);
        // The vertices are stored as numbers of 4 bytes and the indices follow them, which gives
        // the place to overwrite. 1000 is out of range, since 32 triangles name at most 96
        // vertices.
        std::vector<std::uint8_t> b = testsupport::answerBytes(p);
        // The first index of the first piece, past its vertices.
        wire::putU32(b.data() + MESH_PIECE_HEADER_SIZE + 4 * p[0].vertices.size(), 1000);
        cases.push_back({"a triangle naming no vertex", b});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        lines.clear();
        ScriptedServer::MeshAnswer answer;
        answer.bytes = c.bytes;
        server->serveMesh(kId, answer);
        server->setDefaultReply(replyWith({box(), meshAt(kId, 0)}));
        connect();
        // At least one, not exactly one: the server gives the same answer after each reconnection,
        // so the connection may be lost again before the count is read.
        ASSERT_TRUE(drawUntil([&] { return printedCount("Connexion perdue\n") >= 1; }));
        ASSERT_TRUE(server->waitForConnections(2, kDeadline));
        // One frame drawn by hand after the loss shows what the client still holds: the box and
        // the mesh element from the last list.
        drawn.clear();
        client->dessine();
        EXPECT_EQ(drawn.size(), 2u) << "the last list is kept";
        // A mesh that was complete before the fault survives the lost connection; in the other
        // cases it must not count as whole.
        EXPECT_EQ(client->meshState(kId) == MeshStore::State::Whole, c.wholeFirst);
    }
}

}  // namespace
