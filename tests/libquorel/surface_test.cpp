// Friction and bounce of bodies and planes, against closed forms.
#include <gtest/gtest.h>
#include <quorel/quorel.h>

#include <cmath>

#include "world_fixture.h"

using namespace quorel;

namespace {

// Height of the lowest point of a ball above the ground at the top of its
// first rebound, after being dropped at x from `height` (lowest point) onto
// the plane z = 0.
double reboundHeight(World& univers, Sphere& ball, double radius, double height, double x = 0) {
    EXPECT_TRUE(ball.setPosition(x, 0, radius + height).ok());
    bool bounced = false;
    double top = 0;
    for (int n = 0; n < 20000; ++n) {
        EXPECT_TRUE(univers.step(1));
        const double vz = ball.linearVelocity().z, z = ball.position().z - radius;
        if (!bounced && vz > 0) bounced = true;
        if (bounced) {
            top = std::fmax(top, z);
            if (vz < 0) return top;
        }
    }
    return -1;
}

// Dropped from height h, a ball of bounce e rebounds to about e^2 h: it
// leaves the ground at e times the speed it hit it with. A little lower, by
// how far it sank into the ground in the step it hit it (up to its speed
// times the step): a few centimetres here, which a small bounce feels most.
TEST_F(WorldTest, BallRebouncesToBounceSquaredTimesTheHeight) {
    struct Case {
        double bounce, height;
    } cases[] = {{0.9, 1.0}, {0.6, 2.0}, {0.5, 1.5}, {0.75, 0.5}};
    Plane sol(univers, 0, 0, 1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bounce " << c.bounce << " from " << c.height << " m");
        const double radius = 0.1;
        Sphere ball(univers, radius, 1.0f);
        EXPECT_TRUE(ball.setBounce(c.bounce).ok());
        EXPECT_EQ(ball.bounce(), c.bounce);
        const double expected = c.bounce * c.bounce * c.height;
        EXPECT_NEAR(reboundHeight(univers, ball, radius, c.height), expected, 0.1 * expected);
    }
}

// The rebound does not depend on the step: a contact's softness gives up
// the same share of the bounce at every step (with a softness held fixed, a
// ball of bounce 0.8 dropped from 1 m rose to 0.61 m at 0.01 s, 0.40 m at
// 0.001 s and 0.25 m at 0.0005 s).
TEST_F(WorldTest, TheReboundDoesNotDependOnTheStep) {
    const double radius = 0.1, bounce = 0.8, height = 1.0, expected = bounce * bounce * height;
    double first = 0;
    for (double step : {0.01, 0.002, 0.001, 0.0005}) {
        SCOPED_TRACE(testing::Message() << "step " << step << " s");
        World u(0, 0, GRAVITY);
        ASSERT_TRUE(u.setTimeStep(step));
        Plane sol(u, 0, 0, 1, 0);
        Sphere ball(u, radius, 1.0f);
        EXPECT_TRUE(ball.setBounce(bounce).ok());
        const double top = reboundHeight(u, ball, radius, height);
        EXPECT_NEAR(top, expected, 0.1 * expected);
        if (first == 0) first = top;
        EXPECT_NEAR(top, first, 0.01 * first);
    }
}

// Two surfaces in contact take the larger bounce: a bouncy ground works as
// a bouncy ball does, and a ball without bounce stays down.
TEST_F(WorldTest, TheLargerBounceOfTwoSurfacesHolds) {
    Plane sol(univers, 0, 0, 1, 0);
    EXPECT_TRUE(sol.setBounce(0.8).ok());
    EXPECT_EQ(sol.bounce(), 0.8);
    Sphere ball(univers, 0.1f, 1.0f);
    EXPECT_TRUE(ball.setBounce(0.5).ok());
    EXPECT_NEAR(reboundHeight(univers, ball, 0.1, 1.0), 0.64, 0.064);
    EXPECT_TRUE(sol.setBounce(0).ok());
    Sphere dull(univers, 0.1f, 1.0f);
    // Out of the other's way; only the contact's own push back (at most
    // 1 m/s, a few centimetres) lifts it.
    EXPECT_LT(reboundHeight(univers, dull, 0.1, 1.0, 5), 0.06);
}

// A box sliding on the ground stops after v^2 / (2 mu g), mu the geometric
// mean of the two frictions; without friction it slides on.
TEST_F(WorldTest, SlidingBoxStopsAtTheDistanceItsFrictionGives) {
    struct Case {
        double box, ground;  // friction coefficients
    } cases[] = {{0.8, 0.8}, {0.2, 0.8}, {0.5, 0.5}, {0.1, 0.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "friction " << c.box << " on " << c.ground);
        World u(0, 0, GRAVITY);
        Plane sol(u, 0, 0, 1, 0);
        EXPECT_TRUE(sol.setFriction(c.ground).ok());
        Box box(u, 0.4f, 0.4f, 0.4f, 1.0f);
        EXPECT_TRUE(box.setFriction(c.box).ok());
        EXPECT_TRUE(box.setPosition(0, 0, 0.2).ok());
        EXPECT_TRUE(u.step(20).ok());  // settled on the ground
        const double v0 = 3, mu = std::sqrt(c.box * c.ground);
        EXPECT_TRUE(box.setLinearVelocity(v0, 0, 0).ok());
        const double start = box.position().x;
        EXPECT_TRUE(u.step(500).ok());
        EXPECT_LT(std::fabs(box.linearVelocity().x), 1e-3);
        const double expected = v0 * v0 / (2 * mu * -GRAVITY);
        EXPECT_NEAR(box.position().x - start, expected, 0.05 * expected);
    }
    Plane sol(univers, 0, 0, 1, 0);
    Box ice(univers, 0.4f, 0.4f, 0.4f, 1.0f);
    EXPECT_TRUE(ice.setFriction(0).ok());
    EXPECT_TRUE(ice.setPosition(0, 0, 0.2).ok());
    EXPECT_TRUE(univers.step(20).ok());
    EXPECT_TRUE(ice.setLinearVelocity(1, 0, 0).ok());
    advanceSeconds(1);
    EXPECT_NEAR(ice.linearVelocity().x, 1, 1e-3);
}

TEST_F(WorldTest, BadFrictionsAndBouncesAreIgnored) {
    Plane sol(univers, 0, 0, 1, 0);
    Sphere ball(univers, 0.1f, 1.0f);
    EXPECT_EQ(ball.friction(), DEFAULT_FRICTION);
    EXPECT_EQ(ball.bounce(), DEFAULT_BOUNCE);
    EXPECT_TRUE(ball.setFriction(0.3).ok());
    EXPECT_TRUE(ball.setBounce(0.4).ok());
    EXPECT_TRUE(sol.setFriction(0.6).ok());
    for (double bad : {-0.1, std::nan("")}) {
        EXPECT_FALSE(ball.setFriction(bad).ok());
        EXPECT_FALSE(sol.setFriction(bad).ok());
    }
    for (double bad : {-0.1, 1.5, std::nan(""), HUGE_VAL}) {
        EXPECT_FALSE(ball.setBounce(bad).ok());
        EXPECT_FALSE(sol.setBounce(bad).ok());
    }
    EXPECT_EQ(ball.friction(), 0.3);
    EXPECT_EQ(ball.bounce(), 0.4);
    EXPECT_EQ(sol.friction(), 0.6);
    EXPECT_EQ(sol.bounce(), DEFAULT_BOUNCE);
    EXPECT_TRUE(ball.setFriction(HUGE_VAL).ok());  // never slides
    EXPECT_EQ(ball.friction(), HUGE_VAL);
}

}  // namespace
