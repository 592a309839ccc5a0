// Bodies destroyed while the simulation thread runs and publishes: the
// thread must never reach a body that is half destroyed, and goes on.
#include <gtest/gtest.h>
#include <quorel/quorel.h>

#include <chrono>

#include "resources.h"
#include "scenes.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;

TEST(BodiesDestroyedWhileRunning, LeaveTheSimulationSteppingAndPublishing) {
    World universe;
    EXPECT_TRUE(universe.setGravity(0.0, 0.0, -9.81).ok());
    for (int round = 0; round < 5; ++round) {
        // Each body removed changes the scene, so the next step encodes every
        // body left anew, while the next ones are being destroyed.
        universe.stop();
        testsupport::Scene scene = testsupport::buildRestingGrid(universe, 20, 20, 0.4f, 0.5f);
        scene.bodies.push_back(std::make_unique<Sphere>(universe, 0.3f, 1.0f));
        EXPECT_TRUE(universe.start().ok());
        const std::uint64_t before = universe.steps();
        ASSERT_TRUE(testsupport::waitUntil([&] { return universe.steps() > before + 1; }, 30s));
        // Destroyed back to back, while the thread steps and encodes them.
        scene.bodies.clear();
    }
    const std::uint64_t before = universe.steps();
    EXPECT_TRUE(testsupport::waitUntil([&] { return universe.steps() > before + 2; }, 30s));
    EXPECT_EQ(snapshotOf(universe)->bodyCount, 0u);
}

}  // namespace
