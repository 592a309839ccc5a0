// Behaviours with closed forms, each over a table of cases at 1 ms and at
// 0.01 s: stops that hold, a pendulum that swings and keeps its swing,
// bounces independent of mass, sliding against friction, sleeping scenes.
#include <gtest/gtest.h>
#include <quorel/quorel.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "physics_cases.h"
#include "scenes.h"

using namespace quorel;
using testsupport::CaseSettings;

namespace {

// The closed forms below use G and the worlds built in these tests take -G along z, so a
// prediction and its simulation share one gravity.
constexpr double G = 9.81;
const double STEPS[] = {0.001, 0.01};

// std::to_string writes six decimals, so a failure reads "at a step of 0.001000 s".
std::string at(double step) {
    return "at a step of " + std::to_string(step) + " s";
}

// The period of a pendulum of the ball used in physics_cases (a solid ball
// of radius 0.05 m on an arm of 1 m) at `amplitude` rad.
double period(double amplitude) {
    // A solid ball has 2/5 r² of inertia per kg about its centre; the parallel axis adds the arm
    // squared, 1. The sum is 1.001, which makes the small-swing period about 2.007 s.
    const double inertia = 1 + 0.4 * 0.05 * 0.05;  // about the axis, per kg, over the arm
    const double small = 2 * M_PI * std::sqrt(inertia / G);
    // 2 K(k) / pi with k = sin(amplitude / 2), K by the arithmetic-geometric mean.
    double a = 1, b = std::cos(amplitude / 2);
    // The mean converges quadratically, so 30 rounds are far more than doubles need. The new mean
    // waits in m because b must still be computed from the old a. For an amplitude of 1 rad, a
    // starts at 1 and b at 0.8776; they meet near 0.9378, giving a period of about 2.140 s.
    for (int i = 0; i < 30; ++i) {
        const double m = (a + b) / 2;
        b = std::sqrt(a * b);
        a = m;
    }
    return small / a;
}

}  // namespace

TEST(StopsTest, ABallOnAnArmStopsAtItsStopAndRestsThere) {
    for (double step : STEPS) {
        const testsupport::StopResult r = testsupport::limitedSwing(CaseSettings{step}, 0.3, 3.0);
        // The stop may give by at most 0.02 rad on impact, and the last angle and rate must show
        // the ball resting against it, not bouncing.
        EXPECT_LE(r.largest, 0.32) << at(step);
        EXPECT_NEAR(r.last, 0.3, 0.005) << at(step);
        EXPECT_NEAR(r.lastRate, 0, 1e-3) << at(step);
    }
}

TEST(SleepTest, APendulumReleasedAtAnySmallAngleSwingsAndNeverSleeps) {
    for (double step : STEPS)
        for (double angle : {0.0011, 0.01, 0.05, 1.0}) {
            const testsupport::SwingResult r = testsupport::pendulum(CaseSettings{step}, angle, 4.0);
            EXPECT_GT(r.farthest, 0.95 * angle) << angle << " rad " << at(step);
            EXPECT_EQ(r.asleepFor, 0) << angle << " rad " << at(step);
        }
}

TEST(EnergyTest, AnUndampedPendulumKeepsItsSwingAndItsPeriod) {
    for (double step : STEPS) {
        const testsupport::SwingResult r = testsupport::pendulum(CaseSettings{step}, 1.0, 60.0);
        // A release at 1 rad may lose no more than 1% of its swing, over roughly 28 periods of
        // 2.14 s.
        EXPECT_GE(r.amplitudeAtEnd, 0.99) << at(step);
        EXPECT_NEAR(r.period, period(1.0), 0.01 * period(1.0)) << at(step);
    }
    // At 0.05 rad the expected period is about 2.007 s, some 6% below the one at 1 rad. With a
    // tolerance of 1%, a period that ignored amplitude could not pass both loops.
    for (double step : STEPS) {
        const testsupport::SwingResult r = testsupport::pendulum(CaseSettings{step}, 0.05, 10.0);
        EXPECT_NEAR(r.period, period(0.05), 0.01 * period(0.05)) << at(step);
    }
}

TEST(BounceTest, TheReboundRatioIsBounceSquaredWhateverTheMass) {
    for (double step : STEPS)
        for (double bounce : {0.5, 0.8})
            for (double mass : {0.1, 1.0, 10.0}) {
                const double ratio = testsupport::bounceRatio(CaseSettings{step}, mass, bounce, 1.0);
                // Leaving at `bounce` times the impact speed, a body rises to the square of that
                // share of its height: 0.25 for 0.5 and 0.64 for 0.8. The tolerance is 5% of that
                // value, the same for each mass.
                EXPECT_NEAR(ratio, bounce * bounce, 0.05 * bounce * bounce)
                    << mass << " kg, bounce " << bounce << " " << at(step);
            }
}

TEST(FrictionTest, ABoxSlidesTheDistanceItsFrictionGives) {
    for (double step : STEPS)
        for (double friction : {0.25, 0.5}) {
            const double speed = 2.0;
            // Friction takes v²/2 per kg at a rate of friction * G per metre: 0.815 m for 0.25 and
            // 0.408 m for 0.5.
            const double expected = speed * speed / (2 * friction * G);
            EXPECT_NEAR(testsupport::slideDistance(CaseSettings{step}, friction, speed), expected,
                        0.05 * expected)
                << "friction " << friction << " " << at(step);
        }
}

namespace {

// Steps `world` until every body of `scene` sleeps; the simulated seconds
// that took, or -1 when they still move after `limit` seconds.
double secondsToSleep(World& world, const testsupport::Scene& scene, double limit) {
    // Rounding keeps a quotient just under a whole number from losing a step; 2 s at 0.01 s is 200
    // steps.
    const int steps = static_cast<int>(std::lround(limit / world.timeStep()));
    for (int i = 0; i < steps; ++i) {
        EXPECT_TRUE(world.step(1).ok());
        bool all = true;
        for (const auto& b : scene.bodies) all = all && b->asleep();
        // This is the world's own clock, not time since the call, so it equals the time taken only
        // for a world not stepped before. A scene without bodies counts as asleep after the first
        // step.
        if (all) return world.time();
    }
    return -1;
}

}  // namespace

TEST(SleepTest, RestingScenesFallAsleepWithinTwoSeconds) {
    for (double step : STEPS) {
        {
            // The scene is declared after its world in each block, so it is destroyed first.
            World world(0, 0, -G);
            ASSERT_TRUE(world.setTimeStep(step).ok());
            testsupport::Scene scene = testsupport::buildDemoScene(world);
            const double t = secondsToSleep(world, scene, 2.0);
            EXPECT_GT(t, 0) << "demo scene " << at(step);
        }
        {
            World world(0, 0, -G);
            ASSERT_TRUE(world.setTimeStep(step).ok());
            testsupport::Scene scene = testsupport::buildRestingGrid(world, 10, 10, 0.4f, 0.5f);
            const double t = secondsToSleep(world, scene, 2.0);
            EXPECT_GT(t, 0) << "100 resting boxes " << at(step);
        }
        {
            // A pile: 100 boxes stacked four high, 5 by 5.
            World world(0, 0, -G);
            ASSERT_TRUE(world.setTimeStep(step).ok());
            testsupport::Scene scene;
            scene.planes.push_back(testsupport::makeFloor(world));
            // The pitch equals the box side, so neighbours touch on all sides. Box i = 7 of layer
            // k = 3 is centred at (0.8, 0.4, 1.4).
            for (int k = 0; k < 4; ++k)
                for (int i = 0; i < 25; ++i)
                    scene.bodies.push_back(testsupport::makeBoxAt(
                        world, 0.4f, 0.4f, 0.4f, 1.0f, 0.4 * (i % 5), 0.4 * (i / 5), 0.2 + 0.4 * k));
            const double t = secondsToSleep(world, scene, 2.0);
            EXPECT_GT(t, 0) << "a pile of 100 boxes " << at(step);
        }
    }
}

TEST(SleepTest, ABodyPushedAgainstASleepingOneWakesIt) {
    World world(0, 0, -G);
    testsupport::Scene scene;
    scene.planes.push_back(testsupport::makeFloor(world));
    scene.bodies.push_back(testsupport::makeBoxAt(world, 0.2f, 0.2f, 0.2f, 1.0f, 0, 0, 0.1));
    scene.bodies.push_back(testsupport::makeBoxAt(world, 0.2f, 0.2f, 0.2f, 1.0f, 0.5, 0, 0.1));
    Body& still = *scene.bodies[0];
    Body& pushed = *scene.bodies[1];
    // Both boxes must be asleep before the push; otherwise the loop below would find `still` awake
    // without any contact.
    ASSERT_GT(secondsToSleep(world, scene, 2.0), 0);
    ASSERT_TRUE(pushed.setLinearVelocity(-4, 0, 0).ok());
    bool woken = false;
    // The loop ends at the first step that finds the box awake, so the position checked afterwards
    // is the one it had at that moment.
    for (int i = 0; i < 100 && !woken; ++i) {
        ASSERT_TRUE(world.step(1).ok());
        woken = !still.asleep();
    }
    EXPECT_TRUE(woken);
    EXPECT_LT(still.position().x, -0.01);
}

TEST(SleepTest, SleepCanBeTurnedOffForTheWorldAndForOneBody) {
    for (int which = 0; which < 2; ++which) {
        World world(0, 0, -G);
        testsupport::Scene scene;
        scene.planes.push_back(testsupport::makeFloor(world));
        scene.bodies.push_back(testsupport::makeBoxAt(world, 0.2f, 0.2f, 0.2f, 1.0f, 0, 0, 0.1));
        if (which == 0) {
            // Starting from the current settings changes only the switch and leaves the thresholds
            // as they were.
            SleepSettings never = world.sleep();
            never.enabled = false;
            ASSERT_TRUE(world.setSleep(never).ok());
        } else {
            scene.bodies[0]->setSleepAllowed(false);
        }
        // At the default step this is 3 s, longer than the two seconds in which resting scenes are
        // expected to sleep.
        ASSERT_TRUE(world.step(300).ok());
        EXPECT_FALSE(scene.bodies[0]->asleep()) << (which == 0 ? "world" : "body");
    }
    World world;
    // Each refused call carries one bad value: a zero or a negative number among the sleep
    // settings, zero for the solver, 1.5 for the softness.
    EXPECT_FALSE(world.setSleep(SleepSettings{true, 0, 1e-4}).ok());
    EXPECT_FALSE(world.setSleep(SleepSettings{true, 0.5, -1}).ok());
    EXPECT_FALSE(world.setSleep(SleepSettings{true, 0.5, 1e-4, 0, 1e-3}).ok());
    EXPECT_FALSE(world.setSolver(Solver::Iterative, 0).ok());
    EXPECT_FALSE(world.setJointSoftness(1.5, 0).ok());
}

TEST(SleepTest, ABodyDriftingSlowlyThroughSpaceNeverSleeps) {
    for (double speed : {0.001, 0.015}) {
        World world(0, 0, 0);
        Sphere ball(world, 0.1, 1);
        ASSERT_TRUE(ball.setLinearVelocity(speed, 0, 0).ok());
        ASSERT_TRUE(world.step(300).ok());
        EXPECT_FALSE(ball.asleep()) << speed << " m/s";
        // With no gravity or contact the speed must stay exact: 300 steps cover 3 s, so 0.001 m/s
        // gives 0.003 m, and even slight damping would exceed the tolerance.
        EXPECT_NEAR(ball.position().x, speed * 3, 1e-9) << speed << " m/s";
    }
}

TEST(StopsTest, StopsHoldInAWorldThatAlsoHoldsAPile) {
    for (double step : STEPS) {
        World world(0, 0, -G);
        ASSERT_TRUE(world.setTimeStep(step).ok());
        testsupport::Scene pile = testsupport::buildRestingGrid(world, 3, 3, 0.2f, 0.3f);
        Sphere ball(world, 0.05, 1);
        ASSERT_TRUE(ball.setPosition(1, 5, 0.5).ok());
        Hinge hinge(world, ball);
        // The arm starts level, 1 m long, and falls about the y axis. At 0.3 rad the ball's centre
        // is still near z = 0.2, so the stop holds it, not the ground.
        ASSERT_TRUE(hinge.setAnchor(0, 5, 0.5).ok());
        ASSERT_TRUE(hinge.setAxis(0, 1, 0).ok());
        ASSERT_TRUE(hinge.setLimits(-0.3, 0.3).ok());
        double largest = 0;
        for (int i = 0; i < static_cast<int>(std::lround(2 / step)); ++i) {
            ASSERT_TRUE(world.step(1).ok());
            // The largest angle is kept over every step, since a brief overshoot would be missed
            // by looking only at the end. The limits are symmetric, so the sign does not matter.
            largest = std::max(largest, std::fabs(hinge.angle()));
        }
        EXPECT_LE(largest, 0.32) << at(step);
        for (const auto& b : pile.bodies) EXPECT_NEAR(b->position().z, 0.1, 0.005) << at(step);
    }
}

TEST(SleepTest, ABallRollingSlowlyOnTheGroundRollsOn) {
    for (double step : STEPS)
        for (double speed : {0.01, 0.025}) {
            World world(0, 0, -G);
            ASSERT_TRUE(world.setTimeStep(step).ok());
            Plane ground(world, 0, 0, 1, 0);
            Sphere ball(world, 0.1, 1);
            ASSERT_TRUE(ball.setPosition(0, 0, 0.1).ok());
            // The ball settles into its ground contact for 0.2 s before it is given any speed.
            ASSERT_TRUE(world.step(static_cast<int>(std::lround(0.2 / step))).ok());
            ASSERT_TRUE(ball.setLinearVelocity(speed, 0, 0).ok());
            // Spinning at speed / radius about y cancels the forward speed at the contact point,
            // so the ball rolls from the start and friction has no sliding to brake. For 0.01 m/s
            // that is 0.1 rad/s.
            ASSERT_TRUE(ball.setAngularVelocity(0, speed / 0.1, 0).ok());
            ASSERT_TRUE(world.step(static_cast<int>(std::lround(3 / step))).ok());
            EXPECT_FALSE(ball.asleep()) << speed << " m/s " << at(step);
            // Free rolling would cover 3 * speed in these 3 s, so up to a sixth may be lost: at
            // 0.01 m/s, more than 0.025 m of 0.03 m.
            EXPECT_GT(ball.position().x, 2.5 * speed) << speed << " m/s " << at(step);
        }
}
