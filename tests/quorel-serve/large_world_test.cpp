// A large world file, 3,000 models of two shapes each (600 in the sanitizer
// builds), loads and is served as any scene.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>

#include "process.h"
#include "temp_folder.h"
#include "viewer_peer.h"
#include "worlds.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;

constexpr int MODELS = LARGE_WORLD_MODELS;

TEST(QuorelServeLargeWorld, ThousandsOfModelsOfTwoShapesLoadAndAreServed) {
    testsupport::TempFolder folder;
    const std::string file = folder.write("grid.sdf", testsupport::gridWorld(MODELS));
    auto p =
        testsupport::ChildProcess::start({QUOREL_SERVE_PATH, file, "--port", "0", "--bind", "127.0.0.1"});
    ASSERT_TRUE(p);
    // libsdformat's parse of a world this size takes seconds.
    ASSERT_TRUE(p->waitForOutput("\n", 240s)) << p->errorOutput();
    unsigned port = 0;
    ASSERT_EQ(std::sscanf(p->output().c_str(), "port %u\n", &port), 1) << p->output();
    testsupport::ViewerPeer peer(static_cast<std::uint16_t>(port), 60s);
    // A request of zero planes is answered with every element.
    frustum_s all{};
    testsupport::PeerReply reply;
    ASSERT_TRUE(peer.request(all, &reply));
    EXPECT_EQ(reply.count, 1 + 2 * MODELS);
    EXPECT_EQ(reply.ofType(TYPE_PLAN).size(), 1u);
    EXPECT_EQ(reply.ofType(TYPE_BOITE).size(), static_cast<std::size_t>(MODELS));
    EXPECT_EQ(reply.ofType(TYPE_SPHERE).size(), static_cast<std::size_t>(MODELS));
    // Each ball sits 0.3 above its box, at rest on the ground.
    const auto boxes = reply.ofType(TYPE_BOITE), balls = reply.ofType(TYPE_SPHERE);
    for (int i = 0; i < MODELS; i += 499) {
        EXPECT_NEAR(boxes[i].position[2], 0.2, 0.01) << i;
        EXPECT_NEAR(balls[i].position[2] - boxes[i].position[2], 0.3, 1e-6) << i;
    }
    // The start-up camera sees a part of it.
    ASSERT_TRUE(peer.request(testsupport::startCameraRequest(), &reply));
    EXPECT_GT(reply.count, 10);
    EXPECT_LT(reply.count, 1 + 2 * MODELS);
    p->signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(p->waitForExit(60s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
