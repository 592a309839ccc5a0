/*
 * Runs a real Client against a scripted server on the local machine and checks what it requests,
 * draws and prints, and that it can be destroyed at awkward moments. Tests mostly script the
 * replies first and connect afterwards, because requests may start as soon as the client has its
 * camera. Drawing a frame lets the next request go, so many waits keep drawing while they poll. A
 * stalled reply parks the exchange at a known point, where the list and the request count can be
 * checked at leisure. Drawn elements are collected on the thread that draws, printed lines under a
 * lock.
 */
#include "client/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "math/view_volume.h"
#include "replies.h"
#include "scripted_server.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedServer;

// An upper limit for waits that normally end much sooner. Tests that measure time compare against
// their own, smaller figures.
constexpr auto kDeadline = 30s;
using testsupport::samePlanes;

// Elements are compared by their encoded bytes, which leaves struct padding out of it. The buffer
// starts zeroed, so a byte the encoder did not write would still compare equal.
std::vector<std::uint8_t> imageOf(const element_s& e) {
    std::vector<std::uint8_t> bytes(ELEMENT_WIRE_SIZE);
    encodeElement(e, bytes.data());
    return bytes;
}

// Depends on n alone, so a test can build the expected list afresh instead of keeping it. A
// shorter scene is the beginning of a longer one: scene(2) equals the first two elements of
// scene(3). Zero gives an empty list.
std::vector<element_s> scene(int n) {
    std::vector<element_s> elements;
    // The types repeat every five elements, so a scene needs at least five to include the value
    // 200.
    const std::uint8_t types[] = {TYPE_BOITE, TYPE_SPHERE, TYPE_PLAN, TYPE_CHARNIERE, 200};
    for (int i = 0; i < n; ++i) {
        const double position[3] = {0.5 * i, -0.25 * i, 1.0 + i};
        // The cast wraps at 256: element 300 gets 44 here. Positions keep growing with i, so
        // elements of a large scene still differ from one another.
        element_s e = testsupport::makeElement(types[i % 5], position, {0.1 * i, 0.2, 0.3, 0.4, 0.5, 0.6 + i},
                                               static_cast<std::uint8_t>(i), 128, 255);
        e.rotation[1] = 0.125 * i;
        elements.push_back(e);
    }
    return elements;
}

// Returned by value so that a test can still alter it before queueing, for instance overwrite the
// count at the front or set closeAfter.
ScriptedServer::Reply reply(const std::vector<element_s>& elements, std::size_t pieceSize = 0) {
    ScriptedServer::Reply r;
    r.bytes = testsupport::replyBytes(elements);
    r.pieceSize = pieceSize;
    return r;
}

// Leaves a request waiting until release(). Queued behind the replies under test, it keeps a later
// reply from replacing the list before the test has looked at it.
ScriptedServer::Reply stall() {
    ScriptedServer::Reply r;
    r.stall = true;
    return r;
}

// A Client against a scripted server, recording what it draws and prints.
class ClientTest : public ::testing::Test {
  protected:
    // Also called directly by tests that loop over cases, to get a fresh server for each pass. The
    // first such call replaces the server the framework has already set up.
    void SetUp() override {
        server = ScriptedServer::start();
        ASSERT_TRUE(server);
    }

    // The receiver thread prints into `lines`: it is stopped before the
    // members it writes to go away.
    void TearDown() override { client.reset(); }

    // Connects and hands over the frustum and the start-up camera.
    void connect(std::size_t maxReplyRecords = Client::MAX_REPLY_RECORDS) {
        client = Client::connect(
            "127.0.0.1", server->port(), [this](element_s* e) { drawn.push_back(*e); },
            [this](const char* line) {
                // The test thread may be copying the lines in printed() at this moment.
                std::lock_guard<std::mutex> hold(linesLock);
                lines.push_back(line);
            },
            nullptr, maxReplyRecords);
        ASSERT_TRUE(client);
        // The frustum goes in before the camera, so that the first request already has both to
        // compute its planes from.
        client->setFrustum(VIEW_LEFT, VIEW_RIGHT, VIEW_BOTTOM, VIEW_TOP, VIEW_NEAR, VIEW_FAR);
        setCamera(0, -30, 8);
    }

    // Takes the same three values as testsupport::cameraRequest, so a test can give both the same
    // camera and compare the planes.
    void setCamera(float theta, float phi, float distance) {
        float view[16];
        viewMatrix(theta, phi, distance, view);
        ASSERT_EQ(client->setModelviewMatrix(view), 0);
    }

    // What one frame draws now.
    std::vector<element_s> drawFrame() {
        // The draw callback only appends, so without this the elements of earlier frames would be
        // counted again.
        drawn.clear();
        client->dessine();
        return drawn;
    }

    // Draws a frame of its own, which also lets the client ask again. The size check returns on a
    // mismatch, so the loop cannot index past the shorter list.
    void expectDrawn(const std::vector<element_s>& expected) {
        const std::vector<element_s> got = drawFrame();
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(imageOf(got[i]), imageOf(expected[i])) << i;
    }

    // Returns a copy made under the lock, so the caller can compare it while the receiver goes on
    // printing.
    std::vector<std::string> printed() {
        std::lock_guard<std::mutex> hold(linesLock);
        return lines;
    }

    // Draws frames, as the window does, until done() holds; false when the
    // deadline passes first. The receiver asks again once a frame has been
    // drawn since its last reply.
    template <typename Done>
    bool drawUntil(Done done) {
        // The condition is tested before the first frame, so nothing is drawn when it already
        // holds.
        for (auto start = std::chrono::steady_clock::now(); !done();) {
            if (std::chrono::steady_clock::now() - start > kDeadline) return false;
            drawFrame();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // The zero wait makes this a mere poll. Blocking in the server instead would stop the frames,
    // and the client would fall back to its slow quiet rate.
    bool drawUntilStall() {
        return drawUntil([this] { return server->waitForStall(0ms); });
    }

    // At least n, not exactly n: a request sent after a quiet second may come on top of those the
    // frames let go.
    bool drawUntilRequests(std::size_t n) {
        return drawUntil([this, n] { return server->requestCount() >= n; });
    }

    // Waits until the client has stored at least n replies.
    bool waitForReplies(unsigned long n) {
        // No frames are drawn while waiting, so the reply has to come from a request already let
        // go or from one the client sends by itself.
        for (auto start = std::chrono::steady_clock::now();;) {
            unsigned long replies = 0;
            client->statistics(&replies, nullptr);
            if (replies >= n) return true;
            if (std::chrono::steady_clock::now() - start > kDeadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }

    // Members are destroyed in reverse order, so lines and linesLock would go before client. That
    // is why TearDown resets the client explicitly.
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<Client> client;
    std::vector<element_s> drawn;
    std::mutex linesLock;
    std::vector<std::string> lines;
};

TEST_F(ClientTest, RequestHoldsThePlanesOfTheInverseViewMatrix) {
    connect();
    ASSERT_TRUE(server->waitForRequests(1, kDeadline));
    const frustum_s first = server->requests()[0];
    const frustum_s expected = testsupport::cameraRequest(0, -30, 8);
    EXPECT_TRUE(samePlanes(first, expected));
    // The start-up camera's near plane, as a fixed reference.
    EXPECT_NEAR(first.planes[PLANE_NEAR][1], -0.5f, 1e-6f);
    // The two values are the sine and cosine of the -30 degree camera angle. Literal numbers would
    // reveal an error that the client and cameraRequest had in common.
    EXPECT_NEAR(first.planes[PLANE_NEAR][2], 0.8660254f, 1e-6f);
    EXPECT_NEAR(first.planes[PLANE_NEAR][3], -7.9f, 1e-5f);
}

TEST_F(ClientTest, CameraChangeDuringAReplyReachesTheNextRequest) {
    server->queueReply(reply(scene(1)));
    server->queueReply(stall());
    connect();
    ASSERT_TRUE(drawUntilStall());
    // The stalled request is the last one counted, at index before - 1, and was built from the old
    // camera. The next one gets index before. With one reply and then the stall, before is
    // normally 2.
    const std::size_t before = server->requestCount();
    setCamera(40, -20, 13.5f);
    server->release();
    ASSERT_TRUE(server->waitForRequests(before + 1, kDeadline));
    EXPECT_TRUE(samePlanes(server->requests()[before], testsupport::cameraRequest(40, -20, 13.5f)));
    EXPECT_FALSE(samePlanes(server->requests()[before - 1], testsupport::cameraRequest(40, -20, 13.5f)));
}

TEST_F(ClientTest, CameraChangeWhileRequestsStreamReachesALaterRequest) {
    server->setDefaultReply(reply(scene(2)));
    connect();
    ASSERT_TRUE(drawUntilRequests(3));
    setCamera(300, -75, 2.5f);
    // Counted after the camera change, so that old requests are not mistaken for new ones. With 3
    // counted, index 3 may still hold the old camera and index 4 must hold the new one.
    const std::size_t before = server->requestCount();
    ASSERT_TRUE(drawUntilRequests(before + 2));
    // One request may have been on its way already; the one after it is new.
    EXPECT_TRUE(samePlanes(server->requests()[before + 1], testsupport::cameraRequest(300, -75, 2.5f)));
}

TEST_F(ClientTest, RepliesReadTheSameWhateverTheirPieces) {
    struct Case {
        int elements;
        std::size_t pieceSize;
    };
    // One-byte pieces split even the count, and the larger cases need many reads for one reply.
    const Case cases[] = {{3, 1}, {5, 7}, {1000, 0}, {1000, 4099}, {500, 175}};
    for (const Case& c : cases) {
        SCOPED_TRACE("elements " + std::to_string(c.elements) + " piece " + std::to_string(c.pieceSize));
        SetUp();
        const std::vector<element_s> elements = scene(c.elements);
        server->queueReply(reply(elements, c.pieceSize));
        server->queueReply(stall());
        connect();
        ASSERT_TRUE(drawUntilStall());
        expectDrawn(elements);
        // The client goes before its server, otherwise it would see a lost connection and start
        // reconnecting.
        client.reset();
        server.reset();
    }
}

TEST_F(ClientTest, EmptyRepliesClearTheList) {
    // The last value is the smallest 32-bit integer. It is written as a subtraction because
    // 2147483648 does not fit an int, and the list would then hold mixed types.
    for (std::int32_t count : {0, -1, -2147483647 - 1}) {
        SCOPED_TRACE("count " + std::to_string(count));
        SetUp();
        const std::vector<element_s> elements = scene(2);
        server->queueReply(reply(elements));
        server->queueReply(stall());
        ScriptedServer::Reply empty;
        empty.bytes = testsupport::countOnlyReply(count);
        server->setDefaultReply(empty);
        connect();
        ASSERT_TRUE(drawUntilStall());
        // Shows that the list was filled first, so the empty frame below must come from the
        // count-only reply.
        expectDrawn(elements);
        const std::size_t before = server->requestCount();
        server->release();
        ASSERT_TRUE(drawUntilRequests(before + 1));
        expectDrawn({});
        client.reset();
        server.reset();
    }
}

TEST_F(ClientTest, NothingIsDrawnBeforeTheFirstReply) {
    server->queueReply(stall());
    connect();
    // Frames are drawn from the start here, so drawing with no list stored yet is exercised as
    // well.
    ASSERT_TRUE(drawUntilStall());
    expectDrawn({});
}

TEST_F(ClientTest, ConnectionClosedMidReplyKeepsTheListAndReconnects) {
    const std::vector<element_s> kept = scene(2);
    server->queueReply(reply(kept));
    ScriptedServer::Reply cut = reply(scene(3));
    // The cut comes 50 bytes after the first full record. If the client took over what had
    // arrived, the next frame would show one element and not the two of the kept list.
    cut.closeAfter = COUNT_WIRE_SIZE + ELEMENT_WIRE_SIZE + 50;
    server->queueReply(cut);
    server->queueReply(stall());
    connect();
    ASSERT_TRUE(drawUntilStall());
    // The stall is reached on the second connection, which proves that the client went on asking
    // after the loss.
    EXPECT_EQ(server->connectionCount(), 2u);
    expectDrawn(kept);
    // The first connection prints nothing, only a loss and a reconnection do. \xe9 is one Latin-1
    // byte; the hex escape ends at the following backslash, whereas a hex digit there would be
    // taken into it.
    const std::vector<std::string> expected = {"Connexion perdue\n", "Connect\xe9\n"};
    EXPECT_EQ(printed(), expected);
    // The new connection carries the current camera.
    const std::vector<frustum_s> requests = server->requests();
    EXPECT_TRUE(samePlanes(requests.back(), testsupport::cameraRequest(0, -30, 8)));
}

TEST_F(ClientTest, AnnouncedCountBeyondWhatArrivesIsNotReserved) {
    const std::vector<element_s> kept = scene(1);
    server->queueReply(reply(kept));
    ScriptedServer::Reply huge = reply(scene(2));
    // Only the count is overwritten: the reply announces 2147483647 records but carries two.
    // Reserving memory for the announced number could fail long before the connection ends.
    encodeCount(2147483647, huge.bytes.data());
    huge.closeAfter = huge.bytes.size();  // the records end, then the connection
    server->queueReply(huge);
    server->queueReply(stall());
    connect();
    ASSERT_TRUE(drawUntilStall());
    expectDrawn(kept);
}

TEST_F(ClientTest, ReplyBeyondTheRecordBoundIsABrokenConnectionThatKeepsTheList) {
    // The bound lowered to 100 records; the plain build's viewer meets its
    // own bound of a million under a limit of its address space
    // (viewer_host_faults_test).
    const std::vector<element_s> kept = scene(3);
    server->queueReply(reply(kept));
    ScriptedServer::Reply endless = reply(scene(7));
    encodeCount(2147483647, endless.bytes.data());
    // No closeAfter is set, so it is the client that has to give up, once the records pass its
    // bound.
    endless.endless = true;
    server->queueReply(endless);
    server->queueReply(stall());
    connect(100);
    ASSERT_TRUE(drawUntilStall());
    EXPECT_EQ(server->connectionCount(), 2u);
    expectDrawn(kept);
    const std::vector<std::string> expected = {"Connexion perdue\n", "Connect\xe9\n"};
    EXPECT_EQ(printed(), expected);
}

TEST_F(ClientTest, ServerGoneThenBackIsReconnectedOnce) {
    server->queueReply(reply(scene(1)));
    server->queueReply(stall());
    connect();
    ASSERT_TRUE(drawUntilStall());
    // Dropped before the release, so the stalled request meets a dead connection and not an
    // answer.
    server->dropConnection();
    server->release();
    ASSERT_TRUE(server->waitForConnections(2, kDeadline));
    // One request was answered, one was stalled, and the third must have come over the new
    // connection. The exact list of lines then shows a single loss and a single reconnection.
    ASSERT_TRUE(drawUntilRequests(3));
    const std::vector<std::string> expected = {"Connexion perdue\n", "Connect\xe9\n"};
    EXPECT_EQ(printed(), expected);
}

TEST_F(ClientTest, ServerThatClosesEachConnectionAtOnceIsTriedLessAndLessOften) {
    server->queueReply(reply(scene(1)));
    ScriptedServer::Reply closing;
    closing.closeAfter = 0;  // every later request: the connection is closed unanswered
    server->setDefaultReply(closing);
    connect();
    // Pauses before the attempts after the second connection: at least 0.4,
    // 0.8, 1.6 and 2 s when they grow, 4 x 0.2 s when each connection that
    // succeeds starts them short again.
    ASSERT_TRUE(drawUntil([this] { return server->connectionCount() >= 2; }));
    const auto second = std::chrono::steady_clock::now();
    ASSERT_TRUE(server->waitForConnections(6, kDeadline));
    // Connections 3 to 6 take four pauses. Growing ones add up to at least 0.4 + 0.8 + 1.6 + 2 =
    // 4.8 s, constant short ones to about 0.8 s, so 3 s tells them apart with room on both sides.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - second).count(), 3.0);
    const std::vector<std::string> lines = printed();
    ASSERT_GE(lines.size(), 2u);
    // The copy may be taken between a loss and its reconnection, so the order of the lines is
    // checked and not their number.
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], i % 2 == 0 ? "Connexion perdue\n" : "Connect\xe9\n") << i;
}

TEST_F(ClientTest, EachFrameLetsOneRequestGoAndNoMore) {
    server->setDefaultReply(reply(scene(3)));
    connect();
    ASSERT_TRUE(server->waitForRequests(1, kDeadline));
    const auto start = std::chrono::steady_clock::now();
    constexpr int kFrames = 20;
    for (int i = 0; i < kFrames; ++i) {
        // The reply to the last request must be in before a frame counts.
        ASSERT_TRUE(waitForReplies(static_cast<unsigned long>(i) + 1));
        const std::size_t before = server->requestCount();
        drawFrame();
        ASSERT_TRUE(server->waitForRequests(before + 1, kDeadline)) << "frame " << i;
    }
    // Beyond one request a frame, only the ones a quiet second lets go.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // If the 20 frames take 0.05 s, the limit is 1 + 20 + 0 + 1 = 22 requests: the first one, one
    // per frame and one to spare for timing.
    EXPECT_LE(server->requestCount(), 1 + kFrames + static_cast<std::size_t>(seconds) + 1);
}

TEST_F(ClientTest, WithoutFramesOrCameraChangesTheClientStillAsksOnceASecond) {
    server->setDefaultReply(reply(scene(2)));
    connect();
    ASSERT_TRUE(server->waitForRequests(1, kDeadline));
    const auto start = std::chrono::steady_clock::now();
    // Three quiet seconds' worth of requests, and not a busy loop meanwhile.
    ASSERT_TRUE(server->waitForRequests(4, kDeadline));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // From the first request to the fourth there are three quiet periods. The factor 0.9 allows
    // for the clock being started a little after the first request; a period of 1000 ms gives a
    // bound of 2.7 s.
    EXPECT_GE(seconds, 3 * 0.9 * Client::LONGEST_QUIET.count() / 1000.0);
    // After 3 s this allows 4 + 3 = 7 requests, where a client asking without pause would send far
    // more.
    EXPECT_LE(server->requestCount(), 4 + static_cast<std::size_t>(seconds / 0.9));
}

TEST_F(ClientTest, CameraChangesReachTheServerWithoutAFrame) {
    server->setDefaultReply(reply(scene(2)));
    connect();
    ASSERT_TRUE(server->waitForRequests(1, kDeadline));
    const auto start = std::chrono::steady_clock::now();
    constexpr int kChanges = 5;
    for (int i = 1; i <= kChanges; ++i) {
        // Taken before the camera moves, so the search below starts no later than the first
        // request that can carry the change.
        const std::size_t from = server->requestCount();
        // The angles run from 30 to 150 without repeating, so a request for an earlier change
        // cannot pass for this one.
        setCamera(static_cast<float>(30 * i), -45, 5);
        const frustum_s wanted = testsupport::cameraRequest(static_cast<float>(30 * i), -45, 5);
        ASSERT_TRUE(server->waitForRequest(
            from, [&](const frustum_s& f) { return samePlanes(f, wanted); }, kDeadline))
            << "change " << i;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A change while a request is out goes with the next: two a change at most.
    EXPECT_LE(server->requestCount(), 1 + 2 * kChanges + static_cast<std::size_t>(seconds) + 1);
}

TEST_F(ClientTest, AReplyBringingTheCurrentListAgainChangesNothingToDraw) {
    const std::vector<element_s> a = scene(4), b = scene(5);
    for (const auto& r : {reply(a), reply(a, 7), reply(b)}) server->queueReply(r);
    server->queueReply(stall());
    connect();
    EXPECT_FALSE(client->listChanged()) << "no reply yet";
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_TRUE(client->listChanged());
    // Drawing does two jobs: it marks the list as seen, so listChanged() turns false, and it lets
    // the second request go.
    expectDrawn(a);
    EXPECT_FALSE(client->listChanged());
    ASSERT_TRUE(waitForReplies(2));  // the same records, in other pieces
    // The reply counter has moved on but the contents are equal, so it is the records that decide
    // and not the arrival of a reply.
    EXPECT_FALSE(client->listChanged());
    client->frameSkipped();  // a skipped frame lets the next request go too
    ASSERT_TRUE(waitForReplies(3));
    EXPECT_TRUE(client->listChanged());
    expectDrawn(b);
    EXPECT_FALSE(client->listChanged());
}

TEST_F(ClientTest, UnpacedClientAsksAsFastAsTheServerAnswers) {
    server->setDefaultReply(reply(scene(2)));
    connect();
    client->setPaced(false);
    // Without frames a paced client would take a minute for these.
    EXPECT_TRUE(server->waitForRequests(60, kDeadline));
}

// Runs f on its own thread; true when it returns before the deadline. A
// call that never returns is left blocked and fails the test by time-out.
template <typename F>
bool returnsInTime(F f) {
    // The launch policy matters: a deferred task would not start under wait_for. The future also
    // waits for its task when destroyed, so a hung f holds this function at its closing brace even
    // after the wait has given up.
    auto done = std::async(std::launch::async, f);
    return done.wait_for(kDeadline) == std::future_status::ready;
}

TEST_F(ClientTest, StalledServerBlocksNeitherCameraNorDrawing) {
    server->queueReply(reply(scene(4)));
    server->queueReply(stall());
    connect();
    ASSERT_TRUE(drawUntilStall());
    // These calls to dessine() bypass drawFrame(), so drawn piles up over the thousand rounds. The
    // check after them clears it first.
    Client* c = client.get();
    EXPECT_TRUE(returnsInTime([c] {
        float view[16];
        for (int i = 0; i < 1000; ++i) {
            viewMatrix(static_cast<float>(i % 360), -45, 5, view);
            c->setModelviewMatrix(view);
            c->dessine();
        }
    }));
    expectDrawn(scene(4));
}

TEST_F(ClientTest, NullMatrixIsRefused) {
    server->queueReply(stall());
    connect();
    // Returns 1 where setCamera expects 0. The request checked below must still show the start-up
    // camera.
    EXPECT_EQ(client->setModelviewMatrix(nullptr), 1);
    ASSERT_TRUE(drawUntilStall());
    EXPECT_TRUE(samePlanes(server->requests()[0], testsupport::cameraRequest(0, -30, 8)));
}

TEST_F(ClientTest, DestructionReturnsWhileTheServerStalls) {
    server->queueReply(stall());
    connect();
    ASSERT_TRUE(drawUntilStall());
    // Gives up ownership, so the delete can run on another thread and TearDown finds nothing left
    // to destroy.
    Client* c = client.release();
    EXPECT_TRUE(returnsInTime([c] { delete c; }));
}

TEST_F(ClientTest, DestructionReturnsBeforeTheCameraIsGiven) {
    // Neither frustum nor camera is given, so the receiver has nothing to ask for, and the
    // destructor must end it in that idle state.
    client = Client::connect("127.0.0.1", server->port(), nullptr, [](const char*) {});
    ASSERT_TRUE(client);
    ASSERT_TRUE(server->waitForConnections(1, kDeadline));
    Client* c = client.release();
    EXPECT_TRUE(returnsInTime([c] { delete c; }));
    EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(ClientTest, DestructionReturnsWhileReconnecting) {
    connect();
    ASSERT_TRUE(server->waitForRequests(1, kDeadline));
    server.reset();  // the server goes away for good
    // The first printed line shows that the receiver has noticed the loss, so the destruction
    // below falls into the reconnection phase.
    for (auto start = std::chrono::steady_clock::now(); printed().empty();) {
        ASSERT_LT(std::chrono::steady_clock::now() - start, kDeadline);
        std::this_thread::sleep_for(10ms);
    }
    Client* c = client.release();
    EXPECT_TRUE(returnsInTime([c] { delete c; }));
    // Read after the delete has returned. A second line would mean that a connection had been made
    // again.
    EXPECT_EQ(printed(), std::vector<std::string>{"Connexion perdue\n"});
}

// A name server that answers the first lookup and then hangs until told to
// go on, as an unreachable one does for many seconds.
struct HangingNameServer {
    // Guards lookups and hangUp. The test and the lookup wait on the same condition variable for
    // different things, hence notify_all.
    std::mutex m;
    std::condition_variable changed;
    int lookups = 0;
    bool hangUp = true;

    // The predicate is checked before waiting, so a lookup that came before this call counts too.
    bool waitForLookups(int n) {
        std::unique_lock<std::mutex> hold(m);
        return changed.wait_for(hold, kDeadline, [&] { return lookups >= n; });
    }

    void answer() {
        std::lock_guard<std::mutex> hold(m);
        hangUp = false;
        changed.notify_all();
    }
};

// A resolver through `names`, which it keeps alive for as long as the lookup
// thread runs it.
Resolver resolverThrough(const std::shared_ptr<HangingNameServer>& names, std::uint16_t port) {
    return [names, port](const char*, std::uint16_t, sockaddr_in* out) {
        std::unique_lock<std::mutex> hold(names->m);
        // Read and incremented under the lock, so exactly one lookup sees zero and is answered at
        // once.
        const bool first = names->lookups++ == 0;
        names->changed.notify_all();
        // The count was announced before this wait, and the wait gives up the lock. Otherwise
        // waitForLookups() and answer() could not get in while the lookup hangs.
        if (!first) names->changed.wait(hold, [&] { return !names->hangUp; });
        return parseDottedAddress("127.0.0.1", port, out);
    };
}

TEST_F(ClientTest, DestructionReturnsWhileANameLookupHangs) {
    auto names = std::make_shared<HangingNameServer>();
    server->queueReply(reply(scene(1)));
    ScriptedServer::Reply cut = reply(scene(1));
    // The connection breaks after a single byte, which forces a reconnection and with it the
    // second lookup, the one that hangs.
    cut.closeAfter = 1;
    server->queueReply(cut);
    client = Client::connect(
        "server.test", server->port(), nullptr, [](const char*) {}, resolverThrough(names, server->port()));
    ASSERT_TRUE(client);
    client->setFrustum(VIEW_LEFT, VIEW_RIGHT, VIEW_BOTTOM, VIEW_TOP, VIEW_NEAR, VIEW_FAR);
    setCamera(0, -30, 8);
    ASSERT_TRUE(names->waitForLookups(2)) << "the reconnection looks the name up again";
    Client* c = client.release();
    // returnsInTime() does not fit here: its future would wait for a blocked delete before
    // answer() could be called.
    auto done = std::async(std::launch::async, [c] { delete c; });
    // Recorded before the lookup is let go, since a destructor that waits for the lookup would
    // otherwise finish as well and seem to pass.
    const bool inTime = done.wait_for(kDeadline) == std::future_status::ready;
    names->answer();
    EXPECT_TRUE(inTime);
}

TEST(ClientConnect, FailuresAreReportedAsNull) {
    const std::uint16_t port = testsupport::unusedPort();
    // The callbacks can be null in these calls because no client comes out of them to draw or
    // print.
    EXPECT_FALSE(Client::connect("127.0.0.1", port, nullptr, nullptr));
    EXPECT_FALSE(Client::connect("127.0.0.1", 0, nullptr, nullptr));
    EXPECT_FALSE(Client::connect("not an address!", port, nullptr, nullptr));
    EXPECT_FALSE(Client::connect(nullptr, port, nullptr, nullptr));
}

TEST(ClientConnect, HostNamesAreLookedUp) {
    auto server = ScriptedServer::start();
    ASSERT_TRUE(server);
    // Without a resolver argument the client uses its own lookup. Declared after the server, it is
    // also destroyed before it.
    auto client = Client::connect("localhost", server->port(), nullptr, [](const char*) {});
    ASSERT_TRUE(client);
    EXPECT_TRUE(server->waitForConnections(1, kDeadline));
}

}  // namespace
