// Saved states: stepping on from a restored state replays the very same
// trajectory, to the bit; reset() goes back to the state before the first
// step; a state that no longer fits the world is refused.
#include <gtest/gtest.h>
#include <ode/ode.h>
#include <quorel/quorel.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "scenes.h"

using namespace quorel;

namespace {

// A pile of boxes falling and tumbling, a ball bouncing, a pendulum on a
// hinge with stops, and a joint of every other kind driven by a motor or a
// position target with friction, a spring or a cone: every kind of state a
// step changes.
struct Scene {
    World world;
    testsupport::Scene pile;
    std::unique_ptr<Sphere> ball;
    std::unique_ptr<Sphere> bob;
    std::unique_ptr<Hinge> hinge;
    std::unique_ptr<Box> wheel, slab, cross, base, tyre;
    std::unique_ptr<Sphere> conical;
    std::unique_ptr<Hinge> axle;  // turning many times round
    std::unique_ptr<PrismaticJoint> slide;
    std::unique_ptr<UniversalJoint> cardan;
    std::unique_ptr<FixedJoint> mount;
    std::unique_ptr<Revolute2Joint> steer;
    std::unique_ptr<BallJoint> socket;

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

        wheel = std::make_unique<Box>(world, 0.4f, 0.1f, 0.4f, 1);
        (void)wheel->setPosition(6, 0, 3);
        axle = std::make_unique<Hinge>(world, *wheel);
        (void)axle->setAnchor(6, 0, 3);
        (void)axle->setAxis(0, 1, 0);
        JointControl spin;
        spin.motorSpeed = 9;
        spin.motorForce = 4;
        // spin.friction = 0.2;
        (void)axle->setControl(spin);
        (void)axle->setLimits(-40, 25);

        slab = std::make_unique<Box>(world, 0.3f, 0.3f, 0.1f, 2);
        (void)slab->setPosition(6, 3, 2);
        slide = std::make_unique<PrismaticJoint>(world, *slab);
        (void)slide->setAxis(1, 0, 1);
        JointControl servo;
        servo.positionTargeted = true;
        servo.positionTarget = 0.4;
        servo.kp = 300;
        servo.kd = 5;
        servo.stiffness = 10;
        servo.damping = 0.5;
        (void)slide->setControl(servo);
        (void)slide->setLimits(-0.2, 0.6);

        cross = std::make_unique<Box>(world, 0.1f, 0.1f, 0.6f, 1);
        (void)cross->setPosition(-6, 3, 2.7);
        cardan = std::make_unique<UniversalJoint>(world, *cross);
        (void)cardan->setAnchor(-6, 3, 3);
        (void)cardan->setAxes(1, 0, 0, 0, 1, 0);
        JointControl drive;
        drive.motorSpeed = -2;
        drive.motorForce = 3;
        (void)cardan->setControl(0, drive);
        servo.positionTarget = 0.7;
        servo.kp = 40;
        servo.kd = 1;
        servo.stiffness = 0;
        servo.damping = 0;
        (void)cardan->setControl(1, servo);
        (void)cardan->setLimits(0, -1, 1);

        base = std::make_unique<Box>(world, 0.5f, 0.5f, 0.1f, 3);
        (void)base->setPosition(-6, -3, 2);
        mount = std::make_unique<FixedJoint>(world, *base);
        tyre = std::make_unique<Box>(world, 0.3f, 0.1f, 0.3f, 1);
        (void)tyre->setPosition(-6, -3, 1.7);
        steer = std::make_unique<Revolute2Joint>(world, *base, *tyre);
        (void)steer->setAnchor(-6, -3, 1.7);
        (void)steer->setAxes(0, 0, 1, 0, 1, 0);
        servo.positionTarget = 0.3;
        (void)steer->setControl(0, servo);
        drive.motorSpeed = 12;
        drive.friction = 0.05;
        (void)steer->setControl(1, drive);
        (void)steer->setLimits(0, -0.5, 0.5);

        conical = std::make_unique<Sphere>(world, 0.05, 1);
        (void)conical->setPosition(0.6, -6, 2.2);
        socket = std::make_unique<BallJoint>(world, *conical);
        (void)socket->setAnchor(0, -6, 3);
        (void)socket->setCone(0, 0, -1, 0.5);
        JointControl loose;
        loose.damping = 0.01;
        loose.friction = 0.005;
        (void)socket->setControl(loose);
        (void)conical->setLinearVelocity(0, 2, 0);
    }

    // Changes every joint's drive, stops and cone: a restore must put them
    // all back.
    void disturbJoints() {
        (void)hinge->setMotor(3, 10);
        JointControl other;
        other.motorSpeed = -5;
        other.motorForce = 1;
        other.stiffness = 3;
        (void)axle->setControl(other);
        axle->clearLimits();
        (void)slide->setControl(other);
        (void)slide->setLimits(-1, 0);
        (void)cardan->setControl(0, other);
        (void)cardan->setControl(1, other);
        cardan->clearLimits(0);
        (void)steer->setControl(0, other);
        (void)steer->setControl(1, other);
        socket->clearCone();
        other.motorForce = 0;
        other.damping = 2;
        (void)socket->setControl(other);
    }

    std::vector<Body*> bodies() {
        std::vector<Body*> all;
        for (auto& b : pile.bodies) all.push_back(b.get());
        for (Body* b : std::initializer_list<Body*>{ball.get(), bob.get(), wheel.get(), slab.get(),
                                                    cross.get(), base.get(), tyre.get(), conical.get()})
            all.push_back(b);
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
            // The joints' own counts and readings.
            for (double v :
                 {axle->angle(), slide->position(), cardan->angle(0), cardan->angle(1), steer->angle(0),
                  steer->angle(1), axle->reaction().torque.y, slide->reaction().force.z,
                  socket->reaction().force.z, mount->reaction().force.z})
                out.push_back(v);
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
    // Restored again, after every joint's drive, stops and cone were
    // changed and stepped with: all go back as saved.
    s.disturbJoints();
    ASSERT_TRUE(s.world.step(30).ok());
    ASSERT_TRUE(s.world.restoreState(saved).ok());
    EXPECT_TRUE(sameBits(first, s.trajectory(200)));
    // The wheel turned beyond pi both times: its count was kept.
    EXPECT_GT(std::fabs(s.axle->angle()), 4.0);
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
