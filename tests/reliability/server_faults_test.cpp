// Misbehaving viewers against a server whose time bounds are set short. Each
// row says what the peer does and whether the server must drop it or keep it.
// Whatever the peer does, the simulation goes on stepping, a polite viewer is
// still answered, and once the peer is gone the descriptors and threads of
// the process are back to what they were.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "bad_peer.h"
#include "quorel.h"
#include "resources.h"
#include "scenes.h"
#include "viewer_peer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::BadBehaviour;
using testsupport::BadPeer;
using testsupport::waitUntil;

// Short bounds: a reply must make progress within the first, a request must
// be complete within the second.
constexpr auto PROGRESS_BOUND = 1000ms;
constexpr auto REQUEST_BOUND = 5000ms;
// Deadline for anything that should happen; generous for a loaded machine.
constexpr auto GENEROUS = 30s;
// A polite viewer completes this many replies within POLITE_DEADLINE.
constexpr int POLITE_REPLIES = 100;
constexpr auto POLITE_DEADLINE = 10s;

struct FaultRow {
    BadBehaviour behaviour;
    bool dropped;  // whether the server must drop the peer
    int readIntervalMs;
};

void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << testsupport::behaviourName(row.behaviour) << (row.dropped ? " (dropped)" : " (kept)");
}

// A started universe of resting boxes served on an ephemeral port of
// 127.0.0.1 by one serving thread, so every peer shares the polite viewer's
// event loop.
class ServedGrid {
  public:
    ServedGrid() {
        universe_.setGravity(0.0, 0.0, -9.81);
        scene_ = testsupport::buildRestingGrid(universe_, 20, 20, 0.4f, 0.5f);
        universe_.start();
        ServeurOptions options;
        options.bindAddress = "127.0.0.1";
        options.requestTimeout = REQUEST_BOUND;
        options.replyProgressTimeout = PROGRESS_BOUND;
        server_ = std::make_unique<Serveur>(universe_, 0, 1, options);
    }

    Univers& universe() { return universe_; }
    Serveur& server() { return *server_; }

  private:
    Univers universe_;
    testsupport::Scene scene_;
    std::unique_ptr<Serveur> server_;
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
bool simulationSteps(Univers& universe) {
    const std::uint64_t before = universe.steps();
    return waitUntil([&] { return universe.steps() >= before + 5; }, GENEROUS);
}

class ServerUnderFaults : public ::testing::TestWithParam<FaultRow> {};

TEST_P(ServerUnderFaults, SimulationAndOtherViewersGoOnAndTheBadPeerIsReleased) {
    const FaultRow row = GetParam();
    ServedGrid served;
    ASSERT_TRUE(served.server().listening());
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

        if (row.dropped) {
            EXPECT_TRUE(waitUntil([&] { return served.server().viewers() == 0; }, REQUEST_BOUND + GENEROUS));
        } else if (row.behaviour != BadBehaviour::ConnectAndClose) {
            // Kept across several times both bounds, and still served.
            const std::uint64_t readBefore = peer.bytesRead();
            const auto until = std::chrono::steady_clock::now() + 2 * REQUEST_BOUND;
            while (std::chrono::steady_clock::now() < until) {
                ASSERT_EQ(served.server().viewers(), 1) << "the peer was dropped";
                std::this_thread::sleep_for(50ms);
            }
            EXPECT_FALSE(peer.droppedByServer());
            EXPECT_GT(peer.bytesRead(), readBefore);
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

INSTANTIATE_TEST_SUITE_P(BadPeers, ServerUnderFaults,
                         ::testing::Values(FaultRow{BadBehaviour::Silent, true, 0},
                                           FaultRow{BadBehaviour::PartialRequest, true, 0},
                                           FaultRow{BadBehaviour::RandomBytes, true, 0},
                                           FaultRow{BadBehaviour::NonFinitePlanes, false, 0},
                                           FaultRow{BadBehaviour::ZeroPlanes, false, 0},
                                           FaultRow{BadBehaviour::Flooder, true, 0},
                                           FaultRow{BadBehaviour::SlowReader, true, 1000},
                                           FaultRow{BadBehaviour::HangUpMidReply, true, 0},
                                           FaultRow{BadBehaviour::ConnectAndClose, false, 0},
                                           FaultRow{BadBehaviour::SteadyReader, false, 20}),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                             std::string name = testsupport::behaviourName(info.param.behaviour);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
