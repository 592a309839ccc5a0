// Bodies under gravity against the closed forms of their rest states.
#include <gtest/gtest.h>
#include <ode/ode.h>
#include <quorel/quorel.h>

#include <algorithm>
#include <cmath>

#include "scenes.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"
#include "world_fixture.h"

using namespace quorel;

namespace {

// Resting height tolerance: contacts are slightly soft.
constexpr double REST_TOLERANCE = 0.01;

struct DropCase {
    float edge;
    double height;
};

TEST_F(WorldTest, DroppedBoxRestsAtHalfItsEdge) {
    const DropCase cases[] = {{0.4f, 1.0}, {1.0f, 2.0}, {0.2f, 0.5}, {2.0f, 1.5}};
    floor();
    std::vector<Box*> boxes;
    double x = 0;
    for (const DropCase& c : cases) {
        boxes.push_back(&boxAt(x, 0, c.height, c.edge));
        x += 5;
    }
    advanceSeconds(3);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "edge " << cases[i].edge);
        const dReal* p = dBodyGetPosition(boxes[i]->odeBody());
        EXPECT_NEAR(p[2], cases[i].edge / 2, REST_TOLERANCE);
        const dReal* r = dBodyGetRotation(boxes[i]->odeBody());
        EXPECT_NEAR(std::fabs(r[10]), 1.0, 1e-3) << "the box came down flat";
        EXPECT_LT(speed(boxes[i]->odeBody()), 0.01);
    }
}

TEST_F(WorldTest, DroppedSphereRestsAtItsRadius) {
    const float radii[] = {0.1f, 0.5f, 1.5f};
    floor();
    std::vector<Sphere*> spheres;
    double x = 0;
    for (float r : radii) {
        spheres.push_back(&sphereAt(x, 0, 3 * r + 0.5, r, 2.0f));
        x += 5;
    }
    advanceSeconds(3);
    for (std::size_t i = 0; i < spheres.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "radius " << radii[i]);
        EXPECT_NEAR(dBodyGetPosition(spheres[i]->odeBody())[2], radii[i], REST_TOLERANCE);
    }
}

TEST_F(WorldTest, TiltedPlaneHoldsABoxAtHalfItsEdgeAlongItsNormal) {
    // The plane x + z = 1, normalised: a box resting on it has its centre at
    // half its edge from the plane (friction 0.8 holds it on a 45 degree slope).
    Plane pente(univers, 1, 0, 1, 1);
    const double s = 1 / std::sqrt(2.0);
    Box& b = boxAt(0.5 + 0.25 * s, 0, 0.5 + 0.25 * s, 0.4f);
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 1, 0, M_PI / 4);
    dBodySetRotation(b.odeBody(), r);
    advanceSeconds(2);
    const dReal* p = dBodyGetPosition(b.odeBody());
    EXPECT_NEAR((p[0] + p[2] - 1) * s, 0.2, REST_TOLERANCE);
}

TEST_F(WorldTest, HingeKeepsBothBodiesOnItsAnchor) {
    // An arm hinged to a heavy resting box swings under gravity like a
    // pendulum: both bodies keep their distance to the anchor, both see the
    // anchor at the same place, and the arm's centre swings down to half its
    // length below the anchor.
    floor();
    Box& base = boxAt(0, 0, 0.5, 1.0f, 50.0f);
    Box& bras = boxAt(0.7, 0.5, 1.5, 0.2f, 1.0f, 0.2f);
    Hinge c(univers, base, bras);
    EXPECT_TRUE(c.setAnchor(0.7f, 0.0f, 1.5f).ok());
    EXPECT_TRUE(c.setAxis(1, 0, 0).ok());
    const double anchor[3] = {0.7, 0.0, 1.5};
    const double armStart = distance(dBodyGetPosition(bras.odeBody()), anchor);
    const double baseStart = distance(dBodyGetPosition(base.odeBody()), anchor);
    double lowest = anchor[2];
    for (int i = 0; i < 40; ++i) {
        advanceSeconds(0.05);
        dVector3 a1, a2;
        dJointGetHingeAnchor(c.joint(), a1);
        dJointGetHingeAnchor2(c.joint(), a2);
        EXPECT_LT(distance(a1, a2), 0.005);
        EXPECT_NEAR(distance(dBodyGetPosition(bras.odeBody()), a1), armStart, 0.005);
        EXPECT_NEAR(distance(dBodyGetPosition(base.odeBody()), a1), baseStart, 0.005);
        lowest = std::min(lowest, dBodyGetPosition(bras.odeBody())[2]);
    }
    EXPECT_NEAR(lowest, anchor[2] - armStart, 0.02) << "the arm swung down";
}

TEST_F(WorldTest, HingedCubesSettleSideBySide) {
    testsupport::Scene s = testsupport::buildDemoScene(univers);
    Body& premiere = *s.bodies[0];
    Body& seconde = *s.bodies[1];
    advanceSeconds(1);
    const dReal* p1 = dBodyGetPosition(premiere.odeBody());
    const dReal* p2 = dBodyGetPosition(seconde.odeBody());
    dVector3 anchor;
    dJointGetHingeAnchor(s.joints[0]->joint(), anchor);
    EXPECT_NEAR(p1[2], 0.2, 0.02);
    EXPECT_NEAR(p2[2], 0.2, 0.02);
    EXPECT_NEAR(distance(p1, p2), 0.4, 0.03);
    EXPECT_NEAR(distance(p1, anchor), 0.283, 0.01);
    EXPECT_NEAR(distance(p2, anchor), 0.283, 0.01);
    EXPECT_GT(p2[1], p1[1]) << "the second cube fell on the +y side";
    advanceSeconds(2);
    EXPECT_LT(speed(premiere.odeBody()), 0.01);
    EXPECT_LT(speed(seconde.odeBody()), 0.01);
}

TEST_F(WorldTest, PileSettlesWithoutExploding) {
    testsupport::Scene s = testsupport::buildPile(univers, 8, 0.4f);
    advanceSeconds(4);
    for (const auto& b : s.bodies) {
        const dReal* p = dBodyGetPosition(b->odeBody());
        EXPECT_GT(p[2], 0.19);
        EXPECT_LT(p[2], 8 * 0.45);
        EXPECT_LT(std::hypot(p[0], p[1]), 3.0);
        EXPECT_LT(speed(b->odeBody()), 0.05);
    }
}

// Whether every body of `bodies` sleeps.
template <typename List>
bool allAsleep(const List& bodies) {
    for (const auto& b : bodies)
        if (b && dBodyIsEnabled(b->odeBody())) return false;
    return true;
}

TEST_F(WorldTest, BodiesAsleepOnWhatIsRemovedFall) {
    // Three boxes stacked on the ground, asleep: without the bottom box the
    // two others fall onto the ground, then without the ground they fall
    // on, checked a step at a time.
    std::unique_ptr<Plane> sol = testsupport::makeFloor(univers);
    std::vector<std::unique_ptr<Box>> pile;
    for (int i = 0; i < 3; ++i)
        pile.push_back(testsupport::makeBoxAt(univers, 0.4f, 0.4f, 0.4f, 1.0f, 0, 0, 0.2 + 0.4 * i));
    advanceSeconds(3);
    ASSERT_TRUE(allAsleep(pile));
    pile[0].reset();
    steps(100);
    EXPECT_NEAR(dBodyGetPosition(pile[1]->odeBody())[2], 0.2, REST_TOLERANCE) << "fell onto the ground";
    EXPECT_NEAR(dBodyGetPosition(pile[2]->odeBody())[2], 0.6, REST_TOLERANCE);
    advanceSeconds(3);
    ASSERT_TRUE(allAsleep(pile));
    sol.reset();
    const double start = dBodyGetPosition(pile[1]->odeBody())[2];
    for (int step = 1; step <= 50; ++step) {
        ASSERT_TRUE(univers.step(1));
        const double t = step * univers.timeStep();
        for (int i : {1, 2})
            ASSERT_LT(dBodyGetPosition(pile[i]->odeBody())[2], start + 0.4 * (i - 1) - 0.4 * 9.81 * t * t)
                << "box " << i << " falls freely, step " << step;
    }
}

TEST_F(WorldTest, BodyAsleepOnAHingeRemovedFalls) {
    // A light box held beside a heavy one by a hinge of vertical axis, in
    // the air; once the hinge is gone it falls onto the ground.
    floor();
    Box& base = boxAt(0, 0, 0.5, 1.0f, 50.0f);
    Box& porte = boxAt(0.7, 0, 0.8, 0.4f);
    auto charniere = std::make_unique<Hinge>(univers, base, porte);
    EXPECT_TRUE(charniere->setAnchor(0.5f, 0.0f, 0.8f).ok());
    EXPECT_TRUE(charniere->setAxis(0, 0, 1).ok());
    advanceSeconds(3);
    ASSERT_GT(dBodyGetPosition(porte.odeBody())[2], 0.7) << "held in the air";
    ASSERT_FALSE(dBodyIsEnabled(porte.odeBody()));
    charniere.reset();
    steps(100);
    EXPECT_NEAR(dBodyGetPosition(porte.odeBody())[2], 0.2, REST_TOLERANCE) << "fell onto the ground";
}

// Two universes built the same way and advanced the same number of steps.
std::vector<std::uint8_t> recordsAfter(int steps) {
    World u(0, 0, -9.81);
    testsupport::Scene demo = testsupport::buildDemoScene(u);
    testsupport::Scene pile = testsupport::buildPile(u, 6, 0.3f);
    EXPECT_TRUE(u.step(steps));
    return allRecords(*snapshotOf(u));
}

TEST(Determinism, SameSceneAdvancedAlikeGivesIdenticalSnapshots) {
    const std::vector<std::uint8_t> first = recordsAfter(150);
    const std::vector<std::uint8_t> second = recordsAfter(150);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    EXPECT_NE(first, recordsAfter(10)) << "the scene moves at all";
}

}  // namespace
