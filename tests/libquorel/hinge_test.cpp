// Hinges to the world, their stops and their motors, against closed forms.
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

// A ball hung by a weightless rod of length d from a world hinge at height
// 2 m, turning about y: its centre starts at angle `angle` from straight
// down towards +x (the hinge's zero is straight down: the axis is set while
// it hangs there). Turning towards +x is turning about -y, so the hinge's
// angle is then -angle.
struct Pendulum {
    Pendulum(World& univers, double d, double radius, double mass, double angle)
        : ball(univers, static_cast<float>(radius), static_cast<float>(mass)), hinge(univers, ball) {
        EXPECT_TRUE(ball.setPosition(0, 0, 2 - d).ok());
        EXPECT_TRUE(hinge.setAnchor(0, 0, 2).ok());
        EXPECT_TRUE(hinge.setAxis(0, 1, 0).ok());
        EXPECT_TRUE(ball.setPosition(d * std::sin(angle), 0, 2 - d * std::cos(angle)).ok());
        EXPECT_TRUE(ball.setRotation(Quaternion{std::cos(angle / 2), 0, -std::sin(angle / 2), 0}).ok());
    }
    Sphere ball;
    Hinge hinge;
};

// For small angles a pendulum swings with period 2 pi sqrt(I / (m g d)),
// I its moment of inertia about the hinge: 2/5 m r^2 + m d^2 for a ball.
TEST_F(WorldTest, PendulumOnAWorldHingeSwingsWithTheSmallAnglePeriod) {
    struct Case {
        double d, radius, mass;
    } cases[] = {{1.0, 0.1, 1.0}, {0.5, 0.2, 3.0}, {2.0, 0.3, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "d " << c.d << ", radius " << c.radius);
        Pendulum p(univers, c.d, c.radius, c.mass, 0.05);
        const double inertia = 0.4 * c.mass * c.radius * c.radius + c.mass * c.d * c.d;
        const double period = 2 * PI * std::sqrt(inertia / (c.mass * -GRAVITY * c.d));
        // Times the ball crosses straight down going one way, interpolated
        // between steps.
        std::vector<double> crossings;
        double x = p.ball.position().x;
        for (int n = 1; crossings.size() < 6 && n < 100000; ++n) {
            ASSERT_TRUE(univers.step(1));
            const double now = p.ball.position().x;
            if (x > 0 && now <= 0) crossings.push_back((n - now / (now - x)) * univers.timeStep());
            x = now;
        }
        ASSERT_EQ(crossings.size(), 6u);
        const double measured = (crossings.back() - crossings.front()) / (crossings.size() - 1);
        EXPECT_NEAR(measured, period, 0.01 * period);
        EXPECT_NEAR(p.hinge.angle(), -std::atan2(p.ball.position().x, 2 - p.ball.position().z), 1e-3);
    }
}

// A motor brings the hinge to its target speed: at constant torque
// (its maximum) while below it, so the rate grows as torque / inertia.
TEST_F(WorldTest, MotorReachesItsTargetSpeed) {
    Box wheel(univers, 1, 1, 0.2f, 2);  // inertia about z: m (1 + 1) / 12
    Hinge axle(univers, wheel);
    EXPECT_TRUE(axle.setAnchor(0, 0, 0).ok());
    EXPECT_TRUE(axle.setAxis(0, 0, 1).ok());  // vertical: gravity plays no part
    const double inertia = 2 * 2 / 12.0, torque = 0.5, target = 3;
    EXPECT_TRUE(axle.setMotor(target, torque).ok());
    advanceSeconds(0.5);
    EXPECT_NEAR(axle.angleRate(), torque / inertia * 0.5, 0.01 * torque / inertia * 0.5);
    advanceSeconds(2);  // torque / inertia * 2.5 s is beyond the target
    EXPECT_NEAR(axle.angleRate(), target, 0.01 * target);
    EXPECT_NEAR(wheel.angularVelocity().z, target, 0.01 * target);
    EXPECT_NEAR(wheel.position().x, 0, 1e-6) << "the axle stays put";
    EXPECT_TRUE(axle.setMotor(0, 10).ok());  // a brake
    advanceSeconds(1);
    EXPECT_NEAR(axle.angleRate(), 0, 1e-3);
}

// Spun hard, a hinged body turns between its stops and no further than
// about a step's turn past them: a wheel on a vertical axle through its
// centre, and a door (a slab hinged along one edge).
TEST_F(WorldTest, LimitedHingeStaysWithinItsStops) {
    struct Case {
        const char* what;
        double edge;  // distance from the slab's centre to the axle, along x
        double low, high, spin;
    } cases[] = {
        {"wheel", 0.0, -0.3, 0.4, 6},
        {"wheel", 0.0, -0.3, 0.4, -6},
        {"door", 0.5, -1.5, 1.5, 5},
        {"door", 0.5, -2.5, 0.2, -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.what << ", " << c.low << " to " << c.high << ", spin " << c.spin);
        Box slab(univers, 1, 0.1f, 2, 5);
        EXPECT_TRUE(slab.setPosition(c.edge, 0, 0).ok());
        Hinge hinge(univers, slab);
        EXPECT_TRUE(hinge.setAnchor(0, 0, 0).ok());
        EXPECT_TRUE(hinge.setAxis(0, 0, 1).ok());  // vertical: gravity plays no part
        EXPECT_TRUE(hinge.setLimits(c.low, c.high).ok());
        EXPECT_TRUE(slab.setAngularVelocity(0, 0, c.spin).ok());
        EXPECT_TRUE(slab.setLinearVelocity(0, c.spin * c.edge, 0).ok());
        double lowest = 0, highest = 0;
        for (int n = 0; n < 300; ++n) {
            ASSERT_TRUE(univers.step(1));
            lowest = std::fmin(lowest, hinge.angle());
            highest = std::fmax(highest, hinge.angle());
        }
        const double give = std::fabs(c.spin) * univers.timeStep();
        EXPECT_GE(lowest, c.low - give);
        EXPECT_LE(highest, c.high + give);
        // The stop that the spin drives towards is met.
        if (c.spin > 0)
            EXPECT_GT(highest, c.high - give);
        else
            EXPECT_LT(lowest, c.low + give);
    }
}

TEST_F(WorldTest, BadStopsAndMotorsAreIgnored) {
    Pendulum p(univers, 1.0, 0.1, 1.0, 0);
    EXPECT_TRUE(p.hinge.setLimits(-0.1, 0.1).ok());
    for (auto [low, high] :
         std::vector<std::pair<double, double>>{{0.2, 0.1}, {NAN, 0}, {0, NAN}, {INFINITY, -INFINITY}})
        EXPECT_FALSE(p.hinge.setLimits(low, high).ok());
    EXPECT_FALSE(p.hinge.setMotor(NAN, 1).ok());
    EXPECT_FALSE(p.hinge.setMotor(1, -1).ok());
    EXPECT_FALSE(p.hinge.setMotor(1, INFINITY).ok());
    EXPECT_EQ(dJointGetHingeParam(p.hinge.joint(), dParamLoStop), -0.1);
    EXPECT_EQ(dJointGetHingeParam(p.hinge.joint(), dParamHiStop), 0.1);
    EXPECT_EQ(dJointGetHingeParam(p.hinge.joint(), dParamFMax), 0);
    p.hinge.clearLimits();
    // No stop ODE's wrapped angle (-pi..pi) can reach.
    EXPECT_EQ(dJointGetHingeParam(p.hinge.joint(), dParamLoStop), -dInfinity);
    EXPECT_GE(dJointGetHingeParam(p.hinge.joint(), dParamHiStop), PI);
}

// A wheel on a vertical axle driven by its motor against a stop, then
// freed (stops cleared, or moved beyond pi): it turns on at the motor's
// speed, the stop it pressed on gone with it.
TEST_F(WorldTest, AStopClearedOrMovedAwayHoldsNoMore) {
    for (bool cleared : {true, false}) {
        SCOPED_TRACE(cleared ? "cleared" : "moved beyond pi");
        Box wheel(univers, 0.4f, 0.4f, 0.1f, 1);
        ASSERT_TRUE(wheel.setPosition(0, 0, 1).ok());
        Hinge axle(univers, wheel);
        ASSERT_TRUE(axle.setAnchor(0, 0, 1).ok());
        ASSERT_TRUE(axle.setAxis(0, 0, 1).ok());
        ASSERT_TRUE(axle.setLimits(-1, 1).ok());
        ASSERT_TRUE(axle.setMotor(4, 10).ok());
        advanceSeconds(1.0);
        ASSERT_NEAR(axle.angle(), 1, 0.05);
        if (cleared)
            axle.clearLimits();
        else
            ASSERT_TRUE(axle.setLimits(-10, 10).ok());
        advanceSeconds(1.0);
        EXPECT_NEAR(axle.angle(), 1 + 4, 0.1);
    }
}

// A hinge to the world is served as any hinge: its anchor and axis.
TEST_F(WorldTest, WorldHingeRecordHoldsItsAnchorAndAxis) {
    Pendulum p(univers, 1.0, 0.1, 1.0, 0.5);
    const element_s r = p.hinge.record();
    EXPECT_EQ(r.type, TYPE_CHARNIERE);
    EXPECT_NEAR(r.param[0], 0, 1e-6);
    EXPECT_NEAR(r.param[2], 2, 1e-6);
    EXPECT_NEAR(r.param[4], HINGE_DRAWN_LENGTH, 1e-6);
    EXPECT_NE(p.hinge.joint(), nullptr);
}

TEST(Hinge, AWorldHingeNeedsABodyOfItsUniverse) {
    World one(0, 0, -9.81), other(0, 0, -9.81);
    Sphere ball(other, 0.1f, 1.0f);
    Hinge hinge(one, ball);
    EXPECT_EQ(hinge.joint(), nullptr);
    EXPECT_EQ(hinge.angle(), 0);
    EXPECT_TRUE(hinge.setMotor(1, 1).ok());  // nothing to drive
}

}  // namespace
