// Several universes in one process, and reads of objects while their
// universe's simulation thread runs.
#include <gtest/gtest.h>
#include <ode/ode.h>
#include <quorel/quorel.h>
#include <quorel/records.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "resources.h"
#include "scenes.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;

// A universe under gravity with a falling pile of boxes in it.
struct PiledUniverse {
    std::unique_ptr<World> univers = std::make_unique<World>(0.0, 0.0, -9.81);
    testsupport::Scene pile = testsupport::buildPile(*univers, 60, 0.3f);
};

TEST(SeveralUniverses, StartedSteppedAndDestroyedTogetherRoundAfterRound) {
    // Three universes step in their own threads while two more are advanced
    // by hand in two other threads; all are destroyed together, universes
    // first or objects first, and made again.
    constexpr int STEPS = 30;  // 0.3 s of simulated time
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<PiledUniverse> started(3), advanced(2);
        for (PiledUniverse& u : started) EXPECT_TRUE(u.univers->start().ok());
        std::vector<std::thread> hands;
        std::atomic<int> advancedSteps{0};
        for (PiledUniverse& u : advanced)
            hands.emplace_back([&u, &advancedSteps] {
                for (int i = 0; i < STEPS; ++i) advancedSteps += u.univers->step(1).ok();
            });
        for (PiledUniverse& u : started) {
            World& univers = *u.univers;
            EXPECT_TRUE(testsupport::waitUntil([&] { return univers.steps() >= STEPS; }, 30s));
        }
        for (std::thread& t : hands) t.join();
        EXPECT_EQ(advancedSteps.load(), 2 * STEPS);
        for (PiledUniverse& u : started) {
            if (round % 2) u.univers.reset();
            u.pile = testsupport::Scene{};
        }
    }
}

// A body alone in a universe without gravity, moving along (1, 1, 1): its
// three coordinates are computed alike at every step, so they are equal
// in every state the simulation passes through.
TEST(ReadsWhileRunning, BodyAndHingeRecordsAreNeverTorn) {
    World univers(0, 0, 0);
    ASSERT_TRUE(univers.setTimeStep(MIN_STEP_SECONDS).ok());  // as many steps as the thread can run
    constexpr double SPEED = 1000;
    Sphere boule(univers, 0.5f, 1);
    EXPECT_TRUE(boule.setPosition(5, 5, 5).ok());
    dBodySetLinearVel(boule.odeBody(), SPEED, SPEED, SPEED);
    // Two boxes side by side along x, hinged midway, both moving along
    // (0, 1, 1) from equal y and z: the hinge's anchor, read from the first
    // box's pose, keeps equal y and z as well.
    Box gauche(univers, 0.2f, 0.2f, 0.2f, 1), droite(univers, 0.2f, 0.2f, 0.2f, 1);
    EXPECT_TRUE(gauche.setPosition(0, -5, -5).ok());
    EXPECT_TRUE(droite.setPosition(0.2, -5, -5).ok());
    Hinge charniere(univers, gauche, droite);
    EXPECT_TRUE(charniere.setAnchor(0.1f, -5, -5).ok());
    EXPECT_TRUE(charniere.setAxis(0, 0, 1).ok());
    dBodySetLinearVel(gauche.odeBody(), 0, SPEED, SPEED);
    dBodySetLinearVel(droite.odeBody(), 0, SPEED, SPEED);
    EXPECT_TRUE(univers.start().ok());
    const auto until = std::chrono::steady_clock::now() + 1s;
    long reads = 0, tornBodies = 0, tornHinges = 0;
    const std::uint64_t first = univers.steps();
    while (std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 1000; ++i, ++reads) {
            const element_s b = boule.record();
            tornBodies += b.position[0] != b.position[1] || b.position[1] != b.position[2];
            const element_s h = charniere.record();
            tornHinges += std::fabs(h.param[1] - h.param[2]) > 1e-9 * (1 + std::fabs(h.param[1]));
        }
    }
    const std::uint64_t stepped = univers.steps() - first;
    univers.stop();
    EXPECT_GT(stepped, 1000u) << "the simulation ran while the records were read";
    EXPECT_EQ(tornBodies, 0) << "of " << reads << " body records";
    EXPECT_EQ(tornHinges, 0) << "of " << reads << " hinge records";
}

}  // namespace
