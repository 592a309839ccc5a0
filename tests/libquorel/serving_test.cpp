// Serving through real sockets on 127.0.0.1: replies, many viewers, viewers
// that misbehave, the time bounds, and what the server frees. The table of
// misbehaving peers is tests/reliability/server_faults_test.cpp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "bad_peer.h"
#include "math/view_volume.h"
#include "serving_fixture.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::BadBehaviour;
using testsupport::BadPeer;
using testsupport::PeerReply;
using testsupport::ViewerPeer;

// The world is stepped by hand and then left alone, so the snapshot read after the reply is the
// same one the server answered from, and the two can be compared byte for byte.
TEST_F(ServingTest, StartCameraGetsTheDemoSceneAsPublished) {
    testsupport::Scene scene = testsupport::buildDemoScene(*univers);
    ASSERT_TRUE(univers->step(50));
    serve();
    ViewerPeer viewer(port());
    PeerReply r;
    ASSERT_TRUE(viewer.request(testsupport::startCameraRequest(), &r));
    // The count is asserted before the elements are indexed. The order checked below, plane, two
    // boxes, hinge, is also what lets other tests pick out a body of this scene by its index.
    ASSERT_EQ(r.count, 4);
    EXPECT_EQ(r.records, allRecords(*snapshotOf(*univers)));
    EXPECT_EQ(r.elements[0].type, TYPE_PLAN);
    EXPECT_EQ(r.elements[1].type, TYPE_BOITE);
    EXPECT_EQ(r.elements[2].type, TYPE_BOITE);
    EXPECT_EQ(r.elements[3].type, TYPE_CHARNIERE);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(viewer.request(testsupport::startCameraRequest(), &r));
    // One request above and five in the loop, all answered on the same connection: 1 + 5 = 6.
    EXPECT_EQ(viewer.replies(), 6u);
}

TEST_F(ServingTest, CameraLookingAwayGetsOnlyThePlane) {
    testsupport::Scene scene = testsupport::buildDemoScene(*univers);
    serve();
    // An eye at z = -50 looking down along -z: the scene is behind it.
    float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -50, 1};
    // The translation sits in elements 12 to 14 of the matrix, so -50 at index 14 puts the eye
    // below the ground. The two boxes and the hinge are culled, while the plane still comes back,
    // hence a count of 1 and not 0.
    ViewerPeer viewer(port());
    PeerReply r;
    ASSERT_TRUE(viewer.request(testsupport::requestFor(inverse), &r));
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.elements[0].type, TYPE_PLAN);
}

TEST_F(ServingTest, RepeatedRequestsFollowEveryChangeOfTheSceneAndOfTheCamera) {
    // A box at rest on the ground, asked about again and again with the same
    // camera while it is moved between requests, and with other cameras.
    Plane sol(*univers, 0, 0, 1, 0);
    // With edges of 1 and its centre at z = 0.5, the box has its lower face exactly on the plane z
    // = 0, so it starts in contact and has no drop to recover from.
    Box boite(*univers, 1, 1, 1, 1);
    (void)boite.setPosition(0, 0, 0.5);
    ASSERT_TRUE(univers->step(400));
    serve();
    ViewerPeer viewer(port());
    PeerReply r;
    const frustum_s start = testsupport::startCameraRequest();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(viewer.request(start, &r));
        ASSERT_EQ(r.records, allRecords(*snapshotOf(*univers))) << "request " << i;
    }
    // Moved between two requests with the very same bytes: every reply
    // shows where the box is now, over chunks the builder keeps reusing.
    (void)univers->setGravity(0, 0, 0);
    // Gravity is off so that the single step after each move does not pull the box away from where
    // it was put. Its x runs from 0.05 to 0.05 * 40 = 2, and a reply built from an earlier step
    // would be 0.05 off, far outside the tolerance of 1e-6.
    for (int i = 1; i <= 40; ++i) {
        (void)boite.setPosition(0.05 * i, 0, 0.5);
        ASSERT_TRUE(univers->step(1));
        ASSERT_TRUE(viewer.request(start, &r));
        ASSERT_EQ(r.count, 2);
        ASSERT_NEAR(r.elements[1].position[0], 0.05 * i, 1e-6) << "move " << i;
        ASSERT_EQ(r.records, allRecords(*snapshotOf(*univers))) << "move " << i;
    }
    // The scene unchanged, the camera turned away and back.
    float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -50, 1};
    // The box must vanish from this reply and return in the next one although nothing was stepped
    // in between: what is sent depends on the camera of each request, not on the previous reply.
    ASSERT_TRUE(viewer.request(testsupport::requestFor(inverse), &r));
    EXPECT_EQ(r.count, 1);
    ASSERT_TRUE(viewer.request(start, &r));
    EXPECT_EQ(r.count, 2);
}

TEST_F(ServingTest, RunningSimulationIsServedLive) {
    testsupport::Scene scene = testsupport::buildDemoScene(*univers);
    (void)univers->start();
    serve();
    ViewerPeer viewer(port());
    PeerReply first, later;
    ASSERT_TRUE(viewer.request(testsupport::startCameraRequest(), &first));
    // The first reply is the baseline, and the scene is asked for again until element 2, the
    // second box, is more than 0.1 lower. The count is tested before the index, so a reply with
    // fewer elements just leads to another try.
    ASSERT_TRUE(waitUntil([&] {
        return viewer.request(testsupport::startCameraRequest(), &later) && later.count == 4 &&
               later.elements[2].position[2] < first.elements[2].position[2] - 0.1;
    })) << "the second cube falls";
}

TEST_F(ServingTest, ManyViewersAtOnceAreAllServed) {
    // Counted before the server exists, so that the comparison at the end covers the server's own
    // descriptors as well as both ends of the connections, which all live in this process.
    const int descriptorsBefore = openDescriptorCount();
    testsupport::Scene scene = testsupport::buildDemoScene(*univers);
    serve();
    std::vector<std::unique_ptr<ViewerPeer>> viewers;
    // This fills the default limit exactly; one connection more would be refused.
    for (int i = 0; i < DEFAULT_MAX_VIEWERS; ++i) {
        viewers.push_back(std::make_unique<ViewerPeer>(port()));
        ASSERT_TRUE(viewers.back()->connected());
    }
    // Every viewer asks before any reads, then each reads its reply.
    std::vector<std::thread> askers;
    std::atomic<int> served{0};
    for (int t = 0; t < 4; ++t)
        askers.emplace_back([&, t] {
            // Each thread takes every fourth viewer, thread 1 for example 1, 5, 9 and so on. No
            // viewer is shared between threads, so only the counter has to be atomic.
            for (std::size_t i = t; i < viewers.size(); i += 4) {
                PeerReply r;
                if (viewers[i]->request(testsupport::startCameraRequest(), &r) && r.count == 4) ++served;
            }
        });
    for (std::thread& t : askers) t.join();
    EXPECT_EQ(served.load(), DEFAULT_MAX_VIEWERS);
    // The server updates its count on its own time, so the test polls for it, both when the
    // viewers are connected and after they leave.
    EXPECT_TRUE(waitUntil([&] { return serveur->viewers() == DEFAULT_MAX_VIEWERS; }));
    viewers.clear();
    EXPECT_TRUE(waitUntil([&] { return serveur->viewers() == 0; }));
    // The server has to go before the descriptors are counted, or its listening socket would still
    // be among them.
    serveur.reset();
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST_F(ServingTest, ViewersBeyondTheMaximumAreClosedAtOnce) {
    testsupport::Scene scene = testsupport::buildDemoScene(*univers);
    ServerOptions o = loopback();
    o.maxViewers = 2;
    serve(o);
    // Held by pointer so that this viewer can leave in the middle of the test and free its place.
    auto first = std::make_unique<ViewerPeer>(port());
    ViewerPeer second(port());
    // A reply to each of the two proves that both places are taken before the third viewer
    // connects. Without it the third might be let in ahead of one of them.
    ASSERT_TRUE(first->request(testsupport::startCameraRequest()));
    ASSERT_TRUE(second.request(testsupport::startCameraRequest()));
    ViewerPeer third(port());
    EXPECT_TRUE(third.waitForClose(10s));
    EXPECT_TRUE(second.request(testsupport::startCameraRequest())) << "the others stay served";
    first.reset();
    // The fourth viewer must wait for the count to fall to 1. If it connected before the server
    // had noticed the departure, it would be turned away like the third.
    ASSERT_TRUE(waitUntil([&] { return serveur->viewers() == 1; }));
    ViewerPeer fourth(port());
    EXPECT_TRUE(fourth.request(testsupport::startCameraRequest())) << "a freed place is taken again";
}

TEST_F(ServingTest, FlooderThatNeverReadsDoesNotStopAPoliteViewer) {
    // A scene whose reply is far larger than the socket buffers.
    testsupport::Scene grid = testsupport::buildRestingGrid(*univers, 32, 32, 0.4f, 1.0f);
    (void)univers->start();
    serve();
    BadPeer flooder(BadBehaviour::Flooder, port());
    BadPeer noise(BadBehaviour::RandomBytes, port(), 7);
    // Both bad peers are in place before the polite viewer arrives, so its replies are measured
    // with them already connected.
    ASSERT_TRUE(waitUntil([&] { return serveur->viewers() == 2; }));
    ViewerPeer polite(port());
    // A zeroed request is answered with the whole scene: 32 * 32 = 1024 boxes and the plane, 1025
    // elements.
    frustum_s everything{};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The loop ends at 100 replies or after 10 seconds, whichever comes first; the check after it
    // tells the two apart.
    while (polite.replies() < 100 && std::chrono::steady_clock::now() < deadline) {
        PeerReply r;
        ASSERT_TRUE(polite.request(everything, &r));
        ASSERT_EQ(r.count, 1 + 32 * 32);
    }
    EXPECT_GE(polite.replies(), 100u);
}

TEST_F(ServingTest, ViewerSendingNoCompleteRequestInTimeIsDropped) {
    testsupport::Scene scene = testsupport::buildDemoScene(*univers);
    serve();
    // The bound is set before either viewer connects. One of them sends nothing and the other asks
    // once and falls silent, so the bound has to run again after a reply and not just from the
    // connection.
    serveur->setRequestTimeout(300ms);
    ViewerPeer idle(port());
    ViewerPeer talker(port());
    ASSERT_TRUE(talker.request(testsupport::startCameraRequest()));
    EXPECT_TRUE(idle.waitForClose(10s));
    EXPECT_TRUE(talker.waitForClose(10s)) << "a viewer that stopped asking is dropped too";
    EXPECT_TRUE(waitUntil([&] { return serveur->viewers() == 0; }));
}

// A raw connection that asks once, then reads only when told to.
class StalledReader {
  public:
    StalledReader(std::uint16_t port, int receiveBuffer) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The receive buffer is set before connect because TCP settles its window scaling during
        // the handshake. A small buffer keeps most of a large reply waiting on the server's side.
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        std::uint8_t request[FRUSTUM_WIRE_SIZE];
        encodeFrustum(frustum_s{}, request);
        // Nothing is sent when the connection failed. MSG_NOSIGNAL turns a write to a closed peer
        // into an error instead of a SIGPIPE that would end the test program. An error of -1 or a
        // short send differs from the request's size, so both leave connected_ false.
        connected_ = connected_ && send(fd_, request, sizeof request, MSG_NOSIGNAL) == sizeof request;
    }
    ~StalledReader() { close(fd_); }
    bool connected() const { return connected_; }

    // Reads up to n bytes, waiting at most a second. Returns what was read, 0
    // at the end of the stream, -1 on an error or the timeout.
    ssize_t readSome(std::uint8_t* out, std::size_t n) {
        timeval tv{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        for (;;) {
            const ssize_t r = recv(fd_, out, n, 0);
            // An interrupted call is retried with a fresh one-second wait; a timeout comes back as
            // -1 and is left to the caller.
            if (r < 0 && errno == EINTR) continue;
            return r;
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST_F(ServingTest, SlowReaderThatKeepsProgressingIsKeptAndGetsItsWholeReply) {
    // A reply of about 1.8 MB read in small pieces over more than the
    // progress bound, which is set short.
    testsupport::Scene grid = testsupport::buildRestingGrid(*univers, 100, 100, 0.4f, 1.0f);
    const std::vector<std::uint8_t> expected = allRecords(*snapshotOf(*univers));
    ServerOptions o = loopback();
    o.replyProgressTimeout = 300ms;
    serve(o);
    StalledReader reader(port(), 16 * 1024);
    ASSERT_TRUE(reader.connected());
    std::vector<std::uint8_t> got;
    std::uint8_t piece[16 * 1024];
    while (got.size() < COUNT_WIRE_SIZE + expected.size()) {
        const ssize_t n = reader.readSome(piece, sizeof piece);
        // Zero would mean that the server closed the connection partway, and -1 that nothing
        // arrived for a second. Either one fails the test here instead of looping on.
        ASSERT_GT(n, 0) << "after " << got.size() << " bytes";
        got.insert(got.end(), piece, piece + n);
        std::this_thread::sleep_for(2ms);  // the pace of a slow reader
    }
    // One request was sent, so exactly one reply is due, with no byte after it. The equal sizes
    // also keep the comparison below, which skips the count at the front, within the received
    // bytes.
    ASSERT_EQ(got.size(), COUNT_WIRE_SIZE + expected.size());
    EXPECT_EQ(decodeCount(got.data()), 1 + 100 * 100);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + COUNT_WIRE_SIZE));
    EXPECT_EQ(serveur->viewers(), 1);
}

TEST_F(ServingTest, ReplyMakingNoProgressDropsItsViewer) {
    // A reply of about 7 MB: more than the kernel's socket buffers can take.
    testsupport::Scene grid = testsupport::buildRestingGrid(*univers, 200, 200, 0.4f, 1.0f);
    ServerOptions o = loopback();
    o.replyProgressTimeout = 300ms;
    serve(o);
    StalledReader reader(port(), 16 * 1024);
    ASSERT_TRUE(reader.connected());
    // The viewer must first be seen as connected. The count is also 0 before the server has
    // accepted it, so waiting for 0 straight away could succeed without any drop.
    ASSERT_TRUE(waitUntil([&] { return serveur->viewers() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return serveur->viewers() == 0; })) << "the stalled viewer is dropped";
    // What the kernel had already taken is readable, then the stream ends.
    std::uint8_t piece[64 * 1024];
    ssize_t n;
    std::size_t total = 0;
    while ((n = reader.readSome(piece, sizeof piece)) > 0) total += n;
    // The whole reply would be the count and 200 * 200 + 1 = 40001 records. Receiving less shows
    // that the server gave up in the middle of it.
    EXPECT_LT(total, COUNT_WIRE_SIZE + 40001 * ELEMENT_WIRE_SIZE);
}

TEST_F(ServingTest, TimeBoundsTooLongForTheClockNeverDropAViewer) {
    // A reply of about 1.8 MB, read slowly through a small buffer, so that it
    // spends a while waiting on its reader.
    testsupport::Scene grid = testsupport::buildRestingGrid(*univers, 100, 100, 0.4f, 1.0f);
    const std::size_t replySize = COUNT_WIRE_SIZE + allRecords(*snapshotOf(*univers)).size();
    // The largest number of milliseconds does not fit a 64-bit count of nanoseconds, being a
    // million times too big. A deadline computed plainly as now plus this bound would overflow and
    // could lie in the past, dropping the viewer at once.
    static constexpr auto kForever = std::chrono::milliseconds::max();
    // Each case sets one bound by one route, either in the options before the server is built or
    // through a setter on the running server; the other function does nothing.
    struct Case {
        const char* name;
        std::function<void(ServerOptions&)> option;
        std::function<void(Server&)> setter;
    } cases[] = {
        {"request bound as an option", [](ServerOptions& o) { o.requestTimeout = kForever; }, [](Server&) {}},
        {"request bound set", [](ServerOptions&) {}, [](Server& s) { s.setRequestTimeout(kForever); }},
        {"reply bound as an option", [](ServerOptions& o) { o.replyProgressTimeout = kForever; },
         [](Server&) {}},
        {"reply bound set", [](ServerOptions&) {}, [](Server& s) { s.setReplyProgressTimeout(kForever); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions o = loopback();
        c.option(o);
        serve(o);
        // The setter needs a live server, so it follows serve(), and it precedes the reader so
        // that the bound already holds when the request arrives.
        c.setter(*serveur);
        StalledReader reader(port(), 16 * 1024);
        ASSERT_TRUE(reader.connected());
        std::size_t got = 0;
        std::uint8_t piece[16 * 1024];
        while (got < replySize) {
            const ssize_t n = reader.readSome(piece, sizeof piece);
            ASSERT_GT(n, 0) << "after " << got << " bytes";
            got += static_cast<std::size_t>(n);
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(got, replySize);
        EXPECT_EQ(serveur->viewers(), 1);
        // The old server is destroyed before the next case builds its own, so no two of them exist
        // at once.
        serveur.reset();
    }
}

TEST_F(ServingTest, ServerKeepsServingAfterItsUniverseIsGone) {
    testsupport::Scene scene = testsupport::buildDemoScene(*univers);
    ASSERT_TRUE(univers->step(10));
    const std::vector<std::uint8_t> last = allRecords(*snapshotOf(*univers));
    serve();
    // The bodies are released before their world. The records were copied beforehand, and the
    // reply must still match them: the server goes on serving what was last published, not an
    // emptied scene.
    scene = testsupport::Scene();
    univers.reset();
    ViewerPeer viewer(port());
    PeerReply r;
    ASSERT_TRUE(viewer.request(testsupport::startCameraRequest(), &r));
    EXPECT_EQ(r.records, last);
}

TEST_F(ServingTest, DestroyingTheServerClosesItsViewersAndItsPort) {
    testsupport::Scene scene = testsupport::buildDemoScene(*univers);
    serve();
    // The port is copied because port() asks the server, which is gone by the time the last viewer
    // tries to connect.
    const std::uint16_t was = port();
    ViewerPeer a(was), b(was);
    ASSERT_TRUE(a.request(testsupport::startCameraRequest()));
    serveur.reset();
    EXPECT_TRUE(a.waitForClose(10s));
    EXPECT_TRUE(b.waitForClose(10s));
    ViewerPeer late(was);
    EXPECT_FALSE(late.connected());
}

TEST_F(ServingTest, PortThatCannotBeBoundLeavesTheServerNotListening) {
    serve();
    // Built directly and not through serve(), which would replace the first server, force a free
    // port and assert success. The options ask for the port that the first server is already
    // listening on.
    Server again(*univers, [&] {
        ServerOptions o = loopback();
        o.port = port();
        return o;
    }());
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(again.port(), 0);
    ServerOptions bad = loopback();
    bad.bindAddress = "not an address";
    bad.port = 0;
    Server nowhere(*univers, bad);
    EXPECT_FALSE(nowhere.ok());
    ViewerPeer viewer(port());
    EXPECT_TRUE(viewer.request(testsupport::startCameraRequest())) << "the first server still serves";
}

}  // namespace
