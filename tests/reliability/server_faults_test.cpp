// Misbehaving viewers against a served universe: the one table of what the
// server must do with each kind of peer, run once peer by peer and once with
// every row at the same time. Whatever the peer does,
// the simulation goes on stepping, a polite viewer is still answered, and
// once the peer is gone the descriptors and threads of the process are back
// to what they were.
#include <gtest/gtest.h>
#include <quorel/quorel.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bad_peer.h"
#include "resources.h"
#include "scenes.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::BadBehaviour;
using testsupport::BadPeer;
using testsupport::waitUntil;

// The server's bounds. A kept peer reads and asks again within a few
// milliseconds, so it could only miss them by being off the processor for
// seconds, which even an overloaded 2-core machine running the sanitized
// builds does not do; a dropped peer never makes progress, so any finite
// bound drops it.
constexpr auto PROGRESS_BOUND = 3000ms;
constexpr auto REQUEST_BOUND = 5000ms;
// Deadline for anything that should happen; generous for a loaded machine.
constexpr auto GENEROUS = 30s;
// A polite viewer completes this many replies within POLITE_DEADLINE.
constexpr int POLITE_REPLIES = 100;
constexpr auto POLITE_DEADLINE = 10s;

// What the server must do with a peer.
//   Dropped: the server ends the connection on its own (a bound or a bad
//     request), while the peer would have gone on; its place is freed.
//   Kept: still served across twice the longer bound.
//   Leaves: the peer hangs up by itself; the server frees its place without
//     having closed the connection first.
// A hang-up mid-reply is a peer leaving, not a drop: the server has done
// nothing wrong and closes nothing; what it owes is to notice the reset while
// its reply is under way, end that reply and free the place.
enum class Outcome { Dropped, Kept, Leaves };

struct FaultRow {
    BadBehaviour behaviour;
    Outcome outcome;
    int readIntervalMs;
};

const FaultRow FAULT_ROWS[] = {
    {BadBehaviour::Silent, Outcome::Dropped, 0},         {BadBehaviour::PartialRequest, Outcome::Dropped, 0},
    {BadBehaviour::RandomBytes, Outcome::Dropped, 0},    {BadBehaviour::NonFinitePlanes, Outcome::Kept, 0},
    {BadBehaviour::ZeroPlanes, Outcome::Kept, 0},        {BadBehaviour::Flooder, Outcome::Dropped, 0},
    {BadBehaviour::SlowReader, Outcome::Dropped, 1000},  {BadBehaviour::HangUpMidReply, Outcome::Leaves, 0},
    {BadBehaviour::ConnectAndClose, Outcome::Leaves, 0}, {BadBehaviour::SteadyReader, Outcome::Kept, 20},
};

const char* outcomeName(Outcome o) {
    switch (o) {
        case Outcome::Dropped:
            return "dropped";
        case Outcome::Kept:
            return "kept";
        case Outcome::Leaves:
            return "leaves";
    }
    return "?";
}

void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << testsupport::behaviourName(row.behaviour) << " (" << outcomeName(row.outcome) << ")";
}

// A started universe of resting boxes served on an ephemeral port of
// 127.0.0.1.
class ServedGrid {
  public:
    ServedGrid() {
        EXPECT_TRUE(universe_.setGravity(0.0, 0.0, -9.81).ok());
        scene_ = testsupport::buildRestingGrid(universe_, 20, 20, 0.4f, 0.5f);
        EXPECT_TRUE(universe_.start().ok());
        ServerOptions options;
        options.bindAddress = "127.0.0.1";
        options.requestTimeout = REQUEST_BOUND;
        options.replyProgressTimeout = PROGRESS_BOUND;
        options.port = 0;
        server_ = std::make_unique<Server>(universe_, options);
    }

    World& universe() { return universe_; }
    Server& server() { return *server_; }

  private:
    World universe_;
    testsupport::Scene scene_;
    std::unique_ptr<Server> server_;
};

// Whether a polite viewer, connecting now, completes POLITE_REPLIES replies
// before POLITE_DEADLINE.
bool politeViewerIsAnswered(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + POLITE_DEADLINE;
    testsupport::ViewerPeer polite(port, POLITE_DEADLINE);
    for (int i = 0; i < POLITE_REPLIES; ++i) {
        testsupport::PeerReply reply;
        if (!polite.request(testsupport::startCameraRequest(), &reply)) return false;
        if (reply.count <= 0) return false;
    }
    return std::chrono::steady_clock::now() <= deadline;
}

// Whether the universe's step count rises by a few steps.
bool simulationSteps(World& universe) {
    const std::uint64_t before = universe.steps();
    return waitUntil([&] { return universe.steps() >= before + 5; }, GENEROUS);
}

class ServerUnderFaults : public ::testing::TestWithParam<FaultRow> {};

TEST_P(ServerUnderFaults, SimulationAndOtherViewersGoOnAndTheBadPeerIsReleased) {
    const FaultRow row = GetParam();
    ServedGrid served;
    ASSERT_TRUE(served.server().ok());
    const std::uint16_t port = served.server().port();
    const int descriptors = testsupport::openDescriptorCount();
    const int threads = testsupport::threadCount();
    {
        BadPeer peer(row.behaviour, port, 7, row.readIntervalMs);
        ASSERT_TRUE(waitUntil([&] { return peer.connected(); }, GENEROUS));
        if (row.behaviour != BadBehaviour::ConnectAndClose) {
            // Served, or already through with its misdeed.
            ASSERT_TRUE(waitUntil(
                [&] {
                    return served.server().viewers() == 1 || peer.droppedByServer() || peer.bytesRead() > 0;
                },
                GENEROUS));
        }

        EXPECT_TRUE(politeViewerIsAnswered(port));
        EXPECT_TRUE(simulationSteps(served.universe()));

        if (row.outcome == Outcome::Kept) {
            // Kept across several times both bounds, and still served.
            const std::uint64_t readBefore = peer.bytesRead();
            const auto until = std::chrono::steady_clock::now() + 2 * std::max(REQUEST_BOUND, PROGRESS_BOUND);
            while (std::chrono::steady_clock::now() < until) {
                ASSERT_EQ(served.server().viewers(), 1) << "the peer was dropped";
                std::this_thread::sleep_for(50ms);
            }
            EXPECT_FALSE(peer.droppedByServer());
            EXPECT_GT(peer.bytesRead(), readBefore);
        } else {
            // Its place is freed while the peer object still lives.
            EXPECT_TRUE(waitUntil([&] { return served.server().viewers() == 0; }, REQUEST_BOUND + GENEROUS));
            if (row.outcome == Outcome::Leaves) {
                EXPECT_FALSE(peer.droppedByServer()) << "the server closed on a peer that was leaving";
            }
        }
        EXPECT_TRUE(politeViewerIsAnswered(port)) << "after the peer's misbehaviour";
        EXPECT_TRUE(simulationSteps(served.universe()));
    }
    EXPECT_TRUE(waitUntil([&] { return served.server().viewers() == 0; }, GENEROUS));
    EXPECT_TRUE(waitUntil([&] { return testsupport::openDescriptorCount() == descriptors; }, GENEROUS))
        << testsupport::openDescriptorCount() << " descriptors, " << descriptors << " before";
    EXPECT_TRUE(waitUntil([&] { return testsupport::threadCount() == threads; }, GENEROUS))
        << testsupport::threadCount() << " threads, " << threads << " before";
}

INSTANTIATE_TEST_SUITE_P(BadPeers, ServerUnderFaults, ::testing::ValuesIn(FAULT_ROWS),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                             std::string name = testsupport::behaviourName(info.param.behaviour);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Every row of the table at the same time:
// the dropped peers and those that leave are gone, the kept ones are still
// served after both bounds have passed, a polite viewer is answered
// throughout, and everything is freed once the peers and the server are.
TEST(ServerUnderFaultsAllAtOnce, KeptPeersAreServedTheOthersGoAndEverythingIsFreed) {
    // A first thread, so that what the runtime starts beside it (the thread
    // sanitizer's own thread) is counted before as well as after.
    std::thread([] {}).join();
    const int descriptors = testsupport::openDescriptorCount();
    const int threads = testsupport::threadCount();
    {
        ServedGrid served;
        ASSERT_TRUE(served.server().ok());
        const std::uint16_t port = served.server().port();
        std::vector<std::unique_ptr<BadPeer>> peers;
        std::size_t holding = 0;  // kept peers that hold one connection throughout
        bool flickers = false;    // a peer that connects and closes again and again
        for (const FaultRow& row : FAULT_ROWS) {
            peers.push_back(std::make_unique<BadPeer>(row.behaviour, port, 3, row.readIntervalMs));
            if (row.outcome == Outcome::Kept) ++holding;
            if (row.behaviour == BadBehaviour::ConnectAndClose) flickers = true;
        }
        for (const auto& peer : peers) ASSERT_TRUE(waitUntil([&] { return peer->connected(); }, GENEROUS));
        EXPECT_TRUE(politeViewerIsAnswered(port)) << "while every peer misbehaves";
        // Only the kept peers (and at times the one that flickers) are left.
        EXPECT_TRUE(waitUntil(
            [&] {
                const int n = served.server().viewers();
                return n >= 0 && static_cast<std::size_t>(n) <= holding + (flickers ? 1 : 0);
            },
            REQUEST_BOUND + GENEROUS))
            << served.server().viewers() << " viewers";
        for (std::size_t i = 0; i < peers.size(); ++i) {
            const FaultRow& row = FAULT_ROWS[i];
            SCOPED_TRACE(testsupport::behaviourName(row.behaviour));
            if (row.outcome == Outcome::Kept) {
                const std::uint64_t readBefore = peers[i]->bytesRead();
                EXPECT_TRUE(waitUntil([&] { return peers[i]->bytesRead() > readBefore; }, GENEROUS))
                    << "no longer answered";
                EXPECT_FALSE(peers[i]->droppedByServer());
            } else if (row.outcome == Outcome::Leaves) {
                EXPECT_FALSE(peers[i]->droppedByServer()) << "the server closed on a peer that was leaving";
            }
        }
        EXPECT_TRUE(politeViewerIsAnswered(port)) << "after the others have gone";
        EXPECT_TRUE(simulationSteps(served.universe()));
        peers.clear();
        EXPECT_TRUE(waitUntil([&] { return served.server().viewers() == 0; }, GENEROUS));
    }
    EXPECT_TRUE(waitUntil([&] { return testsupport::openDescriptorCount() == descriptors; }, GENEROUS))
        << testsupport::openDescriptorCount() << " descriptors, " << descriptors << " before";
    EXPECT_TRUE(waitUntil([&] { return testsupport::threadCount() == threads; }, GENEROUS))
        << testsupport::threadCount() << " threads, " << threads << " before";
}

}  // namespace
