// Ball, prismatic, universal and revolute2 joints, and what drives and
// resists every moving joint, against closed forms, at a fine and a coarse
// step.
#include <gtest/gtest.h>
#include <ode/ode.h>
#include <quorel/quorel.h>
#include <quorel/records.h>

#include <cmath>
#include <vector>

#include "world_fixture.h"

using namespace quorel;

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double STEPS[] = {0.001, 0.01};

// A box sliding without friction on a prismatic joint to the world, its
// axis down an incline of `angle` from the horizontal: it slides g sin(angle)
// t^2 / 2 in t seconds.
TEST_F(WorldTest, SliderOnAnInclineAcceleratesAsGravityAlongIt) {
    for (double step : STEPS)
        for (double degrees : {0.0, 30.0, 60.0}) {
            SCOPED_TRACE(testing::Message() << "step " << step << " s, incline " << degrees << " degrees");
            ASSERT_TRUE(univers.setTimeStep(step).ok());
            const double a = degrees * PI / 180;
            Box block(univers, 0.2f, 0.2f, 0.2f, 2);
            PrismaticJoint slider(univers, block);
            ASSERT_TRUE(slider.ok());
            ASSERT_TRUE(slider.setAxis(std::cos(a), 0, -std::sin(a)).ok());
            advanceSeconds(1.0);
            const double expected = 0.5 * -GRAVITY * std::sin(a);
            EXPECT_NEAR(slider.position(), expected, 0.01 * expected + 1e-6);
            EXPECT_NEAR(slider.positionRate(), -GRAVITY * std::sin(a), 0.01 * -GRAVITY + 1e-6);
            EXPECT_NEAR(block.position().y, 0, 1e-6);
        }
}

// The time of the n-th crossing of y = 0 from y < 0 by a body's centre,
// interpolated between steps; 0 when there were not that many in `limit`
// seconds.
std::vector<double> crossings(World& univers, Body& body, std::size_t n, double limit) {
    std::vector<double> times;
    double y = body.position().y;
    const double dt = univers.timeStep();
    for (long k = 1; times.size() < n && k * dt < limit; ++k) {
        if (!univers.step(1).ok()) break;
        const double now = body.position().y;
        if (y < 0 && now >= 0 && body.position().x > 0) times.push_back((k - now / (now - y)) * dt);
        y = now;
    }
    return times;
}

// A conical pendulum on a ball joint: a ball at distance L below the pivot,
// at `angle` from the vertical, going round at Omega^2 = g / (L cos(angle))
// (the ball's own inertia, the same about every axis, plays no part), goes
// round in 2 pi / Omega, at a fine step and the coarse one alike (the
// island of a joint is stepped by the exact solver).
TEST_F(WorldTest, ConicalPendulumOnABallJointGoesRoundInItsPeriod) {
    for (double step : {0.001, 0.002, 0.01})
        for (double angle : {0.3, 0.8, 1.2}) {
            SCOPED_TRACE(testing::Message() << "step " << step << " s, angle " << angle);
            ASSERT_TRUE(univers.setTimeStep(step).ok());
            const double L = 1.0;
            Sphere bob(univers, 0.05f, 1.0f);
            ASSERT_TRUE(bob.setPosition(L * std::sin(angle), 0, 2 - L * std::cos(angle)).ok());
            BallJoint ball(univers, bob);
            ASSERT_TRUE(ball.setAnchor(0, 0, 2).ok());
            const double omega = std::sqrt(-GRAVITY / (L * std::cos(angle)));
            ASSERT_TRUE(bob.setAngularVelocity(0, 0, omega).ok());
            ASSERT_TRUE(bob.setLinearVelocity(0, omega * L * std::sin(angle), 0).ok());
            const double period = 2 * PI / omega;
            // It starts on y = 0 going towards y > 0: the first crossing
            // is a whole turn later.
            const std::vector<double> t = crossings(univers, bob, 4, 20 * period);
            ASSERT_EQ(t.size(), 4u);
            EXPECT_NEAR((t[3] - t[0]) / 3, period, 0.01 * period);
            const Vec3 p = bob.position();
            EXPECT_NEAR(std::acos((2 - p.z) / L), angle, 0.02) << "the cone's angle is kept";
        }
}

// A position target (a PD servo) holds a bar on a horizontal hinge where
// kp (target - angle) = m g d sin(angle): the gravity torque on the bar
// balances the servo's.
TEST_F(WorldTest, PositionTargetHoldsWhereItsPullBalancesGravity) {
    struct Case {
        double kp, kd, target;
    } cases[] = {{50, 0, 0.5}, {200, 0, 1.0}, {1e4, 0, -0.7}, {1e6, 0, 2.5}, {5, 1.1, 0.4}, {50, 2.6, -0.3}};
    for (double step : STEPS)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "step " << step << " s, kp " << c.kp << ", target " << c.target);
            ASSERT_TRUE(univers.setTimeStep(step).ok());
            const double m = 1.0, d = 0.5;
            Box bar(univers, 0.05f, 0.05f, 2 * static_cast<float>(d), static_cast<float>(m));
            ASSERT_TRUE(bar.setPosition(0, 0, 2 - d).ok());  // hanging down
            Hinge hinge(univers, bar);
            ASSERT_TRUE(hinge.setAnchor(0, 0, 2).ok());
            ASSERT_TRUE(hinge.setAxis(0, 1, 0).ok());
            JointControl servo;
            servo.positionTargeted = true;
            servo.positionTarget = c.target;
            servo.kp = c.kp;
            // Critically damped about the target unless the case says
            // less: a servo damped at about 0.3 of that rings down to the
            // same angle.
            const double inertia = m * (4 * d * d + 0.0025) / 12 + m * d * d;
            servo.kd = c.kd > 0 ? c.kd : 2 * std::sqrt(c.kp * inertia);
            ASSERT_TRUE(hinge.setControl(servo).ok());
            advanceSeconds(5.0);
            // The angle turns the bar about y; its weight pulls it back
            // with m g d sin(angle).
            double q = c.target;
            for (int k = 0; k < 50; ++k) {
                const double f = c.kp * (c.target - q) - m * -GRAVITY * d * std::sin(q);
                const double df = -c.kp - m * -GRAVITY * d * std::cos(q);
                q -= f / df;
            }
            EXPECT_NEAR(hinge.angle(), q, 2e-3 + 1e-3 * std::fabs(q));
            EXPECT_NEAR(hinge.angleRate(), 0, 1e-3);
        }
}

// A spring alone swings a wheel on a vertical axle (no gravity torque), or
// a block on a horizontal slider, with period 2 pi sqrt(I / k) about its
// rest position.
TEST_F(WorldTest, SpringSwingsWithItsPeriod) {
    struct Case {
        bool slides;
        double stiffness, rest;
    } cases[] = {{false, 0.5, 0.0}, {false, 8.0, 0.0}, {false, 20.0, 4.0},
                 {true, 1.0, 0.0},  {true, 20.0, 0.0}, {true, 50.0, 0.2}};
    for (double step : STEPS)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "step " << step << " s, " << (c.slides ? "slider" : "hinge")
                                            << ", k " << c.stiffness);
            ASSERT_TRUE(univers.setTimeStep(step).ok());
            Box block(univers, 1, 1, 0.2f, 2);
            const double inertia = c.slides ? 2.0 : 2 * 2 / 12.0;
            JointControl spring;
            spring.stiffness = c.stiffness;
            spring.springReference = c.rest;
            const double start = c.rest + 0.3;
            std::unique_ptr<Hinge> hinge;
            std::unique_ptr<PrismaticJoint> slider;
            if (c.slides) {
                slider = std::make_unique<PrismaticJoint>(univers, block);
                ASSERT_TRUE(slider->setAxis(1, 0, 0).ok());
                ASSERT_TRUE(slider->setControl(spring).ok());
                ASSERT_TRUE(block.setPosition(start, 0, 0).ok());
            } else {
                hinge = std::make_unique<Hinge>(univers, block);
                ASSERT_TRUE(hinge->setAnchor(0, 0, 0).ok());
                ASSERT_TRUE(hinge->setAxis(0, 0, 1).ok());
                // Turned to its rest by spinning there at a known rate,
                // then let go through it at the speed that swings it 0.3
                // either side.
                ASSERT_TRUE(block.setAngularVelocity(0, 0, c.rest).ok());
                advanceSeconds(1.0);
                ASSERT_TRUE(block.setAngularVelocity(0, 0, 0.3 * std::sqrt(c.stiffness / inertia)).ok());
                ASSERT_TRUE(hinge->setControl(spring).ok());
            }
            const auto position = [&] { return c.slides ? slider->position() : hinge->angle(); };
            const double period = 2 * PI * std::sqrt(inertia / c.stiffness);
            // Times it passes its rest going down.
            std::vector<double> t;
            double before = position() - c.rest;
            const double dt = univers.timeStep();
            for (long k = 1; t.size() < 4 && k * dt < 10 * period; ++k) {
                ASSERT_TRUE(univers.step(1));
                const double now = position() - c.rest;
                if (before > 0 && now <= 0) t.push_back((k - now / (now - before)) * dt);
                before = now;
            }
            ASSERT_EQ(t.size(), 4u);
            // The implicit spring lengthens the period by about
            // (omega dt)^2 / 2 of it, and damps: both within 2 % here.
            EXPECT_NEAR((t[3] - t[0]) / 3, period, 0.02 * period);
        }
}

// Friction holds a wheel on a vertical axle against a torque below it, and
// lets a larger one turn it at (torque - friction) / inertia.
TEST_F(WorldTest, FrictionHoldsAgainstATorqueBelowIt) {
    struct Case {
        double friction, torque;
    } cases[] = {{1.0, 0.5}, {1.0, 0.99}, {0.2, 1.0}, {0.0, 0.3}, {0.01, 0.02}, {0.0, 0.005}};
    for (double step : STEPS)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "step " << step << " s, friction " << c.friction << ", torque " << c.torque);
            ASSERT_TRUE(univers.setTimeStep(step).ok());
            Box wheel(univers, 1, 1, 0.2f, 2);
            Hinge axle(univers, wheel);
            ASSERT_TRUE(axle.setAnchor(0, 0, 0).ok());
            ASSERT_TRUE(axle.setAxis(0, 0, 1).ok());
            JointControl control;
            control.friction = c.friction;
            ASSERT_TRUE(axle.setControl(control).ok());
            const double inertia = 2 * 2 / 12.0;
            const int n = static_cast<int>(std::lround(1.0 / univers.timeStep()));
            for (int k = 0; k < n; ++k) {
                ASSERT_TRUE(wheel.addTorque(0, 0, c.torque).ok());
                ASSERT_TRUE(univers.step(1));
            }
            const double expected = std::max(0.0, c.torque - c.friction) / inertia;
            EXPECT_NEAR(axle.angleRate(), expected, 0.01 * expected + 1e-6);
        }
}

// The velocity limit caps the speed a motor aims at; the effort limit caps
// its torque (the wheel then speeds up at effort / inertia).
TEST_F(WorldTest, VelocityAndEffortLimitsCapTheMotor) {
    struct Case {
        double speed, force, velocityLimit, effortLimit;
        double seconds, expected;  // the rate after `seconds`
    } cases[] = {
        {10, 100, 2, JointControl::NONE, 1, 2},
        {-10, 100, 3, JointControl::NONE, 1, -3},
        {10, 100, JointControl::NONE, 0.5, 1, 0.5 / (4 / 12.0)},
        {10, 2, JointControl::NONE, 5, 0.5, 2 / (4 / 12.0) * 0.5},
    };
    for (double step : STEPS)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "step " << step << " s, speed " << c.speed << ", limits "
                                            << c.velocityLimit << " and " << c.effortLimit);
            ASSERT_TRUE(univers.setTimeStep(step).ok());
            Box wheel(univers, 1, 1, 0.2f, 2);
            Hinge axle(univers, wheel);
            ASSERT_TRUE(axle.setAnchor(0, 0, 0).ok());
            ASSERT_TRUE(axle.setAxis(0, 0, 1).ok());
            JointControl control;
            control.motorSpeed = c.speed;
            control.motorForce = c.force;
            control.velocityLimit = c.velocityLimit;
            control.effortLimit = c.effortLimit;
            ASSERT_TRUE(axle.setControl(control).ok());
            advanceSeconds(c.seconds);
            EXPECT_NEAR(axle.angleRate(), c.expected, 0.01 * std::fabs(c.expected));
        }
}

// Damping alone slows a spinning wheel as exp(-b t / I).
TEST_F(WorldTest, DampingSlowsAsAnExponential) {
    for (double step : STEPS)
        for (double b : {0.1, 1.0, 1e3}) {
            SCOPED_TRACE(testing::Message() << "step " << step << " s, damping " << b);
            ASSERT_TRUE(univers.setTimeStep(step).ok());
            Box wheel(univers, 1, 1, 0.2f, 2);
            Hinge axle(univers, wheel);
            ASSERT_TRUE(axle.setAnchor(0, 0, 0).ok());
            ASSERT_TRUE(axle.setAxis(0, 0, 1).ok());
            JointControl control;
            control.damping = b;
            ASSERT_TRUE(axle.setControl(control).ok());
            ASSERT_TRUE(wheel.setAngularVelocity(0, 0, 5).ok());
            advanceSeconds(0.5);
            const double inertia = 4 / 12.0;
            // Implicit: each step divides the rate by 1 + b dt / I.
            const double expected =
                5 * std::pow(1 + b * univers.timeStep() / inertia, -std::lround(0.5 / step));
            EXPECT_NEAR(axle.angleRate(), expected, 1e-3 * 5);
            EXPECT_NEAR(axle.angleRate(), 5 * std::exp(-b * 0.5 / inertia), b < 10 ? 0.02 * 5 : 1e-6);
        }
}

// A continuous hinge counts its turns, and stops beyond -pi and pi hold on
// the angle so counted.
TEST_F(WorldTest, HingeCountsItsTurnsAndStopsBeyondPiHold) {
    struct Case {
        double low, high, speed;
    } cases[] = {{-INFINITY, INFINITY, 2 * PI}, {-1, 7, 3}, {-9, 0.5, -4}, {-2 * PI - 0.1, 2 * PI + 0.1, 8}};
    for (double step : STEPS)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "step " << step << " s, " << c.low << " to " << c.high);
            ASSERT_TRUE(univers.setTimeStep(step).ok());
            Box wheel(univers, 1, 1, 0.2f, 2);
            Hinge axle(univers, wheel);
            ASSERT_TRUE(axle.setAnchor(0, 0, 0).ok());
            ASSERT_TRUE(axle.setAxis(0, 0, 1).ok());
            ASSERT_TRUE(axle.setLimits(c.low, c.high).ok());
            ASSERT_TRUE(axle.setMotor(c.speed, 50).ok());
            double lowest = 0, highest = 0;
            const double seconds = 3.0;
            for (int k = 0; k < std::lround(seconds / step); ++k) {
                ASSERT_TRUE(univers.step(1));
                lowest = std::min(lowest, axle.angle());
                highest = std::max(highest, axle.angle());
            }
            // The motor reaches its speed at 50 / inertia.
            const double free = c.speed * seconds - c.speed * std::fabs(c.speed) / (2 * 50 * 3);
            const double expected = std::max(c.low, std::min(c.high, free));
            const double give = std::fabs(c.speed) * step + 0.02;
            EXPECT_NEAR(axle.angle(), expected, give);
            EXPECT_GE(lowest, c.low - give);
            EXPECT_LE(highest, c.high + give);
        }
}

// Each two-axis joint counts both angles, and holds each axis's stops.
TEST_F(WorldTest, UniversalAndRevolute2JointsTurnAboutTheirAxesAndStop) {
    for (double step : STEPS)
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(testing::Message()
                         << "step " << step << " s, " << (kind ? "revolute2" : "universal"));
            World space(0, 0, 0);
            ASSERT_TRUE(space.setTimeStep(step).ok());
            Box base(space, 0.4f, 0.4f, 0.4f, 5);
            Box arm(space, 0.2f, 0.2f, 0.2f, 1);
            ASSERT_TRUE(arm.setPosition(0, 0, 1).ok());
            std::unique_ptr<UniversalJoint> u;
            std::unique_ptr<Revolute2Joint> r;
            FixedJoint held(space, base);
            if (kind == 0) {
                u = std::make_unique<UniversalJoint>(space, arm, base);
                ASSERT_TRUE(u->setAnchor(0, 0, 0.5).ok());
                ASSERT_TRUE(u->setAxes(1, 0, 0, 0, 1, 0).ok());
                ASSERT_FALSE(u->setAxes(1, 0, 0, 2, 0, 0).ok()) << "parallel axes";
                ASSERT_TRUE(u->setMotor(0, 1.0, 100).ok());
                ASSERT_TRUE(u->setLimits(1, -0.3, 0.3).ok());
                ASSERT_TRUE(u->setMotor(1, 2.0, 100).ok());
            } else {
                r = std::make_unique<Revolute2Joint>(space, base, arm);
                ASSERT_TRUE(r->setAnchor(0, 0, 1).ok());
                ASSERT_TRUE(r->setAxes(0, 0, 1, 0, 1, 0).ok());
                ASSERT_TRUE(r->setLimits(0, -0.3, 0.3).ok());
                EXPECT_FALSE(r->setLimits(1, -0.3, 0.3).ok()) << "ODE's hinge2 has no second stops";
                ASSERT_TRUE(r->setMotor(0, 2.0, 100).ok());
                ASSERT_TRUE(r->setMotor(1, 4.0, 100).ok());
            }
            ASSERT_TRUE(space.step(static_cast<int>(std::lround(1.0 / step))));
            const double give = 2.0 * step + 0.02;
            if (kind == 0) {
                EXPECT_NEAR(u->angle(0), 1.0, give);
                EXPECT_NEAR(u->angle(1), 0.3, give);
            } else {
                EXPECT_NEAR(r->angle(0), 0.3, give);
                EXPECT_NEAR(r->angle(1), 4.0, 2 * give);
                EXPECT_NEAR(r->angleRate(1), 4.0, 0.01);
            }
        }
}

// A ball joint's cone keeps the pendulum within its half angle, however
// hard it is swung.
TEST_F(WorldTest, BallJointConeHoldsThePendulumWithinIt) {
    for (double step : STEPS)
        for (double half : {0.3, 0.8}) {
            SCOPED_TRACE(testing::Message() << "step " << step << " s, half angle " << half);
            ASSERT_TRUE(univers.setTimeStep(step).ok());
            Box rod(univers, 0.1f, 0.1f, 1.0f, 1);
            ASSERT_TRUE(rod.setPosition(0, 0, 1.5).ok());  // hanging from (0, 0, 2)
            BallJoint ball(univers, rod);
            ASSERT_TRUE(ball.setAnchor(0, 0, 2).ok());
            ASSERT_TRUE(ball.setCone(0, 0, -1, half).ok());
            ASSERT_TRUE(rod.setLinearVelocity(3, 1, 0).ok());
            ASSERT_TRUE(rod.setAngularVelocity(-2, 6, 0).ok());
            double widest = 0;
            for (int k = 0; k < std::lround(3.0 / step); ++k) {
                ASSERT_TRUE(univers.step(1));
                const Vec3 p = rod.position();
                widest = std::max(widest, std::acos(std::min(1.0, (2 - p.z) / 0.5)));
            }
            EXPECT_LE(widest, half + 0.05);
            EXPECT_GT(widest, half - 0.05) << "it was swung against the cone";
            const element_s r = ball.record();
            EXPECT_EQ(r.type, TYPE_ROTULE);
            EXPECT_NEAR(r.param[2], -HINGE_DRAWN_LENGTH, 1e-9);
        }
}

// A stop's bounce sends the wheel back at that part of the speed it met
// the stop with; without bounce, and with a stop that corrects its overshoot
// slowly (a small ERP: the default 0.2 pushes the wheel back off the stop
// at about 0.2 rad/s here), it stays against the stop.
TEST_F(WorldTest, StopBounceAndSoftnessAreTheJointsOwn) {
    struct Case {
        double bounce, erp;
    } cases[] = {{0.0, 0.01}, {0.5, -1}, {0.9, -1}};
    for (double step : STEPS)
        for (const Case& c : cases) {
            const double bounce = c.bounce;
            SCOPED_TRACE(testing::Message()
                         << "step " << step << " s, bounce " << bounce << ", ERP " << c.erp);
            ASSERT_TRUE(univers.setTimeStep(step).ok());
            Box wheel(univers, 1, 1, 0.2f, 2);
            Hinge axle(univers, wheel);
            ASSERT_TRUE(axle.setAnchor(0, 0, 0).ok());
            ASSERT_TRUE(axle.setAxis(0, 0, 1).ok());
            JointControl control;
            control.stopBounce = bounce;
            control.stopErp = c.erp;
            ASSERT_TRUE(axle.setControl(control).ok());
            ASSERT_TRUE(axle.setLimits(-10, 0.5).ok());
            ASSERT_TRUE(wheel.setAngularVelocity(0, 0, 3).ok());
            advanceSeconds(0.3);  // the stop is met at about 0.17 s
            EXPECT_NEAR(axle.angleRate(), -bounce * 3, 0.05 * 3);
            EXPECT_LE(axle.angle(), 0.5 + 3 * step + 0.01);
        }
}

// A ball joint's damping slows a spinning ball as an implicit damper does
// (each step divides the rate by 1 + b dt / I), and its friction holds it
// against a torque below it, about any axis.
TEST_F(WorldTest, BallJointDampingAndFrictionActAboutEveryAxis) {
    struct Case {
        double damping, friction, torque;
        double wx, wy, wz;
    } cases[] = {
        {0.01, 0, 0, 5, 0, 0}, {0.05, 0, 0, 0, 3, 4}, {0, 0.5, 0.3, 0, 0, 0}, {0, 0.1, 0.3, 0, 0, 0}};
    for (double step : STEPS)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "step " << step << " s, damping " << c.damping << ", friction " << c.friction);
            World space(0, 0, 0);
            ASSERT_TRUE(space.setTimeStep(step).ok());
            Sphere ball(space, 0.1f, 1.0f);  // I = 2/5 m r^2 = 0.004
            BallJoint joint(space, ball);
            ASSERT_TRUE(joint.setAnchor(0, 0, 0).ok());
            JointControl control;
            control.damping = c.damping;
            control.friction = c.friction;
            ASSERT_TRUE(joint.setControl(control).ok());
            ASSERT_TRUE(ball.setAngularVelocity(c.wx, c.wy, c.wz).ok());
            const double inertia = 0.004;
            const int n = static_cast<int>(std::lround(0.5 / step));
            for (int k = 0; k < n; ++k) {
                // The torque about a slanted axis: friction holds about
                // each of the world's axes.
                ASSERT_TRUE(ball.addTorque(c.torque * 0.6, 0, c.torque * 0.8).ok());
                ASSERT_TRUE(space.step(1));
            }
            const Vec3 w = ball.angularVelocity();
            const double rate = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
            if (c.friction > 0) {
                // Held where each component of the torque is below the
                // friction; else turning at (torque - friction) / I about
                // each axis, for 0.5 s.
                const double x = std::max(0.0, c.torque * 0.6 - c.friction),
                             z = std::max(0.0, c.torque * 0.8 - c.friction);
                const double expected = std::sqrt(x * x + z * z) / inertia * 0.5;
                EXPECT_NEAR(rate, expected, 0.01 * expected + 1e-6);
            } else {
                const double start = std::sqrt(c.wx * c.wx + c.wy * c.wy + c.wz * c.wz);
                const double expected = start * std::pow(1 + c.damping * step / inertia, -n);
                EXPECT_NEAR(rate, expected, 0.01 * start);
            }
            EXPECT_LT(ball.position().x * ball.position().x + ball.position().z * ball.position().z, 1e-12);
        }
}

// What the controls refuse, and records of each kind: the type code, the
// anchor as position, the axes in the params.
TEST_F(WorldTest, JointControlsRefuseWhatCannotBeAndRecordsSayTheirKind) {
    Box a(univers, 0.2f, 0.2f, 0.2f, 1);
    Box b(univers, 0.2f, 0.2f, 0.2f, 1);
    ASSERT_TRUE(b.setPosition(1, 0, 0).ok());
    Hinge hinge(univers, a);
    JointControl both;
    both.motorForce = 1;
    both.positionTargeted = true;
    EXPECT_FALSE(hinge.setControl(both).ok());
    for (double JointControl::*field : {&JointControl::friction, &JointControl::damping, &JointControl::kp}) {
        JointControl bad;
        bad.*field = -1;
        EXPECT_FALSE(hinge.setControl(bad).ok());
    }
    JointControl zero;
    zero.effortLimit = 0;
    EXPECT_FALSE(hinge.setControl(zero).ok());
    for (double JointControl::*field :
         {&JointControl::kp, &JointControl::positionTarget, &JointControl::motorSpeed}) {
        JointControl huge;
        huge.*field = 1e300;
        EXPECT_FALSE(hinge.setControl(huge).ok());
        huge.*field = NAN;
        EXPECT_FALSE(hinge.setControl(huge).ok());
    }
    BallJoint ball(univers, a, b);
    JointControl motor;
    motor.motorForce = 1;
    EXPECT_FALSE(ball.setControl(motor).ok());
    EXPECT_FALSE(ball.setCone(0, 0, 1, 4).ok());
    BallJoint same(univers, a, a);
    EXPECT_FALSE(same.ok());

    PrismaticJoint slider(univers, a, b);
    ASSERT_TRUE(slider.setAxis(1, 0, 0).ok());
    ASSERT_TRUE(slider.setAnchor(0.5, 0, 0).ok());
    UniversalJoint cardan(univers, a, b);
    ASSERT_TRUE(cardan.setAnchor(0.5, 0, 0).ok());
    ASSERT_TRUE(cardan.setAxes(0, 1, 0, 0, 0, 1).ok());
    Revolute2Joint wheel(univers, a, b);
    ASSERT_TRUE(wheel.setAnchor(1, 0, 0).ok());
    ASSERT_TRUE(wheel.setAxes(0, 0, 1, 0, 1, 0).ok());
    ASSERT_TRUE(ball.setAnchor(0.5, 0, 0).ok());
    const double L = HINGE_DRAWN_LENGTH;
    struct Case {
        const char* what;
        element_s r;
        std::uint8_t type;
        double position[3], param[6];
    } cases[] = {
        {"ball", ball.record(), TYPE_ROTULE, {0.5, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"prismatic", slider.record(), TYPE_GLISSIERE, {0.5, 0, 0}, {L, 0, 0, 0, 0, 0}},
        {"universal", cardan.record(), TYPE_CARDAN, {0.5, 0, 0}, {0, L, 0, 0, 0, L}},
        {"revolute2", wheel.record(), TYPE_CHARNIERE2, {1, 0, 0}, {0, 0, L, 0, L, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.r.type, c.type);
        EXPECT_TRUE(isJointType(c.r.type));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.r.position[k], c.position[k], 1e-9);
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(c.r.param[k], c.param[k], 1e-9);
    }
}

// A joint whose body or world is gone keeps its last record; changing or
// reading it does nothing and breaks nothing.
TEST(JointLifetime, AJointOutlivingItsBodyOrItsWorldKeepsItsRecord) {
    for (bool worldGoes : {false, true}) {
        SCOPED_TRACE(worldGoes ? "the world goes" : "the body goes");
        auto world = std::make_unique<World>(0, 0, -9.81);
        auto block = std::make_unique<Box>(*world, 0.2f, 0.2f, 0.2f, 1);
        PrismaticJoint slider(*world, *block);
        ASSERT_TRUE(slider.setAxis(0, 0, 1).ok());
        ASSERT_TRUE(slider.setAnchor(0, 0, 0.1).ok());
        JointControl control;
        control.friction = 1;
        control.damping = 1;
        ASSERT_TRUE(slider.setControl(control).ok());
        ASSERT_TRUE(world->step(10));
        const element_s before = slider.record();
        if (worldGoes) {
            world.reset();
        } else {
            block.reset();
            ASSERT_TRUE(world->step(10));
        }
        const element_s after = slider.record();
        EXPECT_EQ(after.type, TYPE_GLISSIERE);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(after.position[k], before.position[k]);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(after.param[k], before.param[k]);
        EXPECT_TRUE(slider.setControl(control).ok());
        EXPECT_TRUE(slider.setLimits(-1, 1).ok());
        (void)slider.position();
        if (world) {
            ASSERT_TRUE(world->step(10));
        }
    }
}

}  // namespace
