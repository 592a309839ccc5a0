// Saved states: stepping on from a restored state replays the very same
// trajectory, to the bit; reset() goes back to the state before the first
// step; a state that no longer fits the world is refused.
#include <gtest/gtest.h>
#include <ode/ode.h>
#include <quorel/quorel.h>

#include <cstring>
#include <memory>
#include <vector>

#include "scenes.h"

using namespace quorel;

namespace {

// A pile of boxes falling and tumbling, a ball bouncing and a pendulum on
// a hinge with stops and a motor: every kind of state a step changes.
struct Scene {
    World world;
    testsupport::Scene pile;
    std::unique_ptr<Sphere> ball;
    std::unique_ptr<Sphere> bob;
    std::unique_ptr<Hinge> hinge;

    Scene() {
        pile = testsupport::buildPile(world, 30, 0.4f);
        ball = std::make_unique<Sphere>(world, 0.1, 0.5);
        (void)ball->setPosition(3, 0, 2);
        (void)ball->setBounce(0.7);
        bob = std::make_unique<Sphere>(world, 0.05, 1);
        (void)bob->setPosition(-3, 0, 3);
        hinge = std::make_unique<Hinge>(world, *bob);
        (void)hinge->setAnchor(-2, 0, 3);
        (void)hinge->setAxis(0, 1, 0);
        (void)hinge->setLimits(-0.5, 0.5);
    }

    std::vector<Body*> bodies() {
        std::vector<Body*> all;
        for (auto& b : pile.bodies) all.push_back(b.get());
        all.push_back(ball.get());
        all.push_back(bob.get());
        return all;
    }

    // The bits of every body's pose and velocities after each of `steps`
    // steps.
    std::vector<double> trajectory(int steps) {
        std::vector<double> out;
        for (int i = 0; i < steps; ++i) {
            EXPECT_TRUE(world.step(1).ok());
            for (Body* b : bodies()) {
                const dBodyID o = b->odeBody();
                for (const dReal* v : {dBodyGetPosition(o), dBodyGetQuaternion(o), dBodyGetLinearVel(o),
                                       dBodyGetAngularVel(o)})
                    out.insert(out.end(), v, v + 3);
                out.push_back(dBodyGetQuaternion(o)[3]);
            }
        }
        return out;
    }
};

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

TEST(SavedStateTest, SteppingOnFromARestoredStateReplaysTheSameBits) {
    Scene s;
    ASSERT_TRUE(s.world.step(120).ok());
    const SavedState saved = s.world.saveState();
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.steps(), 120u);
    const std::vector<double> first = s.trajectory(200);
    // Another world made and stepped meanwhile draws from ODE's random
    // generator too, and must not change what this one does.
    {
        World other(0, 0, -9.81);
        testsupport::Scene pile = testsupport::buildPile(other, 10, 0.4f);
        ASSERT_TRUE(other.step(50).ok());
    }
    ASSERT_TRUE(s.world.restoreState(saved).ok());
    EXPECT_EQ(s.world.steps(), 120u);
    const std::vector<double> second = s.trajectory(200);
    EXPECT_TRUE(sameBits(first, second));
    // Restored again, after a motor was set: the motor goes back as saved.
    s.hinge->setMotor(3, 10).ok();
    ASSERT_TRUE(s.world.restoreState(saved).ok());
    EXPECT_TRUE(sameBits(first, s.trajectory(200)));
}

TEST(SavedStateTest, ResetGoesBackToTheStateBeforeTheFirstStep) {
    Scene s;
    std::vector<Vec3> start;
    for (Body* b : s.bodies()) start.push_back(b->position());
    const std::vector<double> first = s.trajectory(100);
    ASSERT_TRUE(s.world.reset().ok());
    EXPECT_EQ(s.world.steps(), 0u);
    const std::vector<Body*> bodies = s.bodies();
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_EQ(bodies[i]->position().x, start[i].x);
        EXPECT_EQ(bodies[i]->position().z, start[i].z);
    }
    EXPECT_TRUE(sameBits(first, s.trajectory(100)));
}

TEST(SavedStateTest, AStateThatNoLongerFitsIsRefused) {
    Scene s;
    ASSERT_TRUE(s.world.step(10).ok());
    const SavedState saved = s.world.saveState();
    EXPECT_FALSE(s.world.restoreState(SavedState()).ok());
    {
        World other;
        EXPECT_FALSE(other.restoreState(saved).ok());
    }
    s.ball.reset();
    const Status refused = s.world.restoreState(saved);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find("restoreState"), std::string::npos);
    EXPECT_FALSE(s.world.reset().ok());
}
