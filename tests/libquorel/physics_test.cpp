// Bodies under gravity against the closed forms of their rest states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "quorel.h"
#include "scenes.h"
#include "snapshot/snapshot.h"
#include "world_fixture.h"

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
    std::vector<Boite*> boxes;
    double x = 0;
    for (const DropCase& c : cases) {
        boxes.push_back(&boxAt(x, 0, c.height, c.edge));
        x += 5;
    }
    advanceSeconds(3);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "edge " << cases[i].edge);
        const dReal* p = dBodyGetPosition(boxes[i]->body);
        EXPECT_NEAR(p[2], cases[i].edge / 2, REST_TOLERANCE);
        const dReal* r = dBodyGetRotation(boxes[i]->body);
        EXPECT_NEAR(std::fabs(r[10]), 1.0, 1e-3) << "the box came down flat";
        EXPECT_LT(speed(boxes[i]->body), 0.01);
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
        EXPECT_NEAR(dBodyGetPosition(spheres[i]->body)[2], radii[i], REST_TOLERANCE);
    }
}

TEST_F(WorldTest, TiltedPlaneHoldsABoxAtHalfItsEdgeAlongItsNormal) {
    // The plane x + z = 1, normalised: a box resting on it has its centre at
    // half its edge from the plane (friction 0.8 holds it on a 45 degree slope).
    Plan pente(univers, 1, 0, 1, 1);
    const double s = 1 / std::sqrt(2.0);
    Boite& b = boxAt(0.5 + 0.25 * s, 0, 0.5 + 0.25 * s, 0.4f);
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 1, 0, M_PI / 4);
    dBodySetRotation(b.body, r);
    advanceSeconds(2);
    const dReal* p = dBodyGetPosition(b.body);
    EXPECT_NEAR((p[0] + p[2] - 1) * s, 0.2, REST_TOLERANCE);
}

TEST_F(WorldTest, HingeKeepsBothBodiesOnItsAnchor) {
    // An arm hinged to a heavy resting box swings under gravity like a
    // pendulum: both bodies keep their distance to the anchor, both see the
    // anchor at the same place, and the arm's centre swings down to half its
    // length below the anchor.
    floor();
    Boite& base = boxAt(0, 0, 0.5, 1.0f, 50.0f);
    Boite& bras = boxAt(0.7, 0.5, 1.5, 0.2f, 1.0f, 0.2f);
    Charniere c(univers, base, bras);
    c.setAnchor(0.7f, 0.0f, 1.5f);
    c.setAxe(1, 0, 0);
    const double anchor[3] = {0.7, 0.0, 1.5};
    const double armStart = distance(dBodyGetPosition(bras.body), anchor);
    const double baseStart = distance(dBodyGetPosition(base.body), anchor);
    double lowest = anchor[2];
    for (int i = 0; i < 40; ++i) {
        advanceSeconds(0.05);
        dVector3 a1, a2;
        dJointGetHingeAnchor(c.joint(), a1);
        dJointGetHingeAnchor2(c.joint(), a2);
        EXPECT_LT(distance(a1, a2), 0.005);
        EXPECT_NEAR(distance(dBodyGetPosition(bras.body), a1), armStart, 0.005);
        EXPECT_NEAR(distance(dBodyGetPosition(base.body), a1), baseStart, 0.005);
        lowest = std::min(lowest, dBodyGetPosition(bras.body)[2]);
    }
    EXPECT_NEAR(lowest, anchor[2] - armStart, 0.02) << "the arm swung down";
}

TEST_F(WorldTest, HingedCubesSettleSideBySide) {
    testsupport::Scene s = testsupport::buildDemoScene(univers);
    GD_Objet& premiere = *s.bodies[0];
    GD_Objet& seconde = *s.bodies[1];
    advanceSeconds(1);
    const dReal* p1 = dBodyGetPosition(premiere.body);
    const dReal* p2 = dBodyGetPosition(seconde.body);
    dVector3 anchor;
    dJointGetHingeAnchor(s.joints[0]->joint(), anchor);
    EXPECT_NEAR(p1[2], 0.2, 0.02);
    EXPECT_NEAR(p2[2], 0.2, 0.02);
    EXPECT_NEAR(distance(p1, p2), 0.4, 0.03);
    EXPECT_NEAR(distance(p1, anchor), 0.283, 0.01);
    EXPECT_NEAR(distance(p2, anchor), 0.283, 0.01);
    EXPECT_GT(p2[1], p1[1]) << "the second cube fell on the +y side";
    advanceSeconds(2);
    EXPECT_LT(speed(premiere.body), 0.01);
    EXPECT_LT(speed(seconde.body), 0.01);
}

TEST_F(WorldTest, PileSettlesWithoutExploding) {
    testsupport::Scene s = testsupport::buildPile(univers, 8, 0.4f);
    advanceSeconds(4);
    for (const auto& b : s.bodies) {
        const dReal* p = dBodyGetPosition(b->body);
        EXPECT_GT(p[2], 0.19);
        EXPECT_LT(p[2], 8 * 0.45);
        EXPECT_LT(std::hypot(p[0], p[1]), 3.0);
        EXPECT_LT(speed(b->body), 0.05);
    }
}

// Whether every body of `bodies` sleeps.
template <typename List>
bool allAsleep(const List& bodies) {
    for (const auto& b : bodies)
        if (b && dBodyIsEnabled(b->body)) return false;
    return true;
}

TEST_F(WorldTest, BodiesAsleepOnWhatIsRemovedFall) {
    // Three boxes stacked on the ground, asleep: without the bottom box the
    // two others fall onto the ground, then without the ground they fall
    // on, checked a step at a time.
    std::unique_ptr<Plan> sol = testsupport::makeFloor(univers);
    std::vector<std::unique_ptr<Boite>> pile;
    for (int i = 0; i < 3; ++i)
        pile.push_back(testsupport::makeBoxAt(univers, 0.4f, 0.4f, 0.4f, 1.0f, 0, 0, 0.2 + 0.4 * i));
    advanceSeconds(3);
    ASSERT_TRUE(allAsleep(pile));
    pile[0].reset();
    steps(100);
    EXPECT_NEAR(dBodyGetPosition(pile[1]->body)[2], 0.2, REST_TOLERANCE) << "fell onto the ground";
    EXPECT_NEAR(dBodyGetPosition(pile[2]->body)[2], 0.6, REST_TOLERANCE);
    advanceSeconds(3);
    ASSERT_TRUE(allAsleep(pile));
    sol.reset();
    const double start = dBodyGetPosition(pile[1]->body)[2];
    for (int step = 1; step <= 50; ++step) {
        ASSERT_TRUE(univers.advance(1));
        const double t = step * univers.step();
        for (int i : {1, 2})
            ASSERT_LT(dBodyGetPosition(pile[i]->body)[2], start + 0.4 * (i - 1) - 0.4 * 9.81 * t * t)
                << "box " << i << " falls freely, step " << step;
    }
}

TEST_F(WorldTest, BodyAsleepOnAHingeRemovedFalls) {
    // A light box held beside a heavy one by a hinge of vertical axis, in
    // the air; once the hinge is gone it falls onto the ground.
    floor();
    Boite& base = boxAt(0, 0, 0.5, 1.0f, 50.0f);
    Boite& porte = boxAt(0.7, 0, 0.8, 0.4f);
    auto charniere = std::make_unique<Charniere>(univers, base, porte);
    charniere->setAnchor(0.5f, 0.0f, 0.8f);
    charniere->setAxe(0, 0, 1);
    advanceSeconds(3);
    ASSERT_GT(dBodyGetPosition(porte.body)[2], 0.7) << "held in the air";
    ASSERT_FALSE(dBodyIsEnabled(porte.body));
    charniere.reset();
    steps(100);
    EXPECT_NEAR(dBodyGetPosition(porte.body)[2], 0.2, REST_TOLERANCE) << "fell onto the ground";
}

// Two universes built the same way and advanced the same number of steps.
std::vector<std::uint8_t> recordsAfter(int steps) {
    UniversSimple u(0, 0, -9.81);
    testsupport::Scene demo = testsupport::buildDemoScene(u);
    testsupport::Scene pile = testsupport::buildPile(u, 6, 0.3f);
    EXPECT_TRUE(u.advance(steps));
    return allRecords(*u.snapshot());
}

TEST(Determinism, SameSceneAdvancedAlikeGivesIdenticalSnapshots) {
    const std::vector<std::uint8_t> first = recordsAfter(150);
    const std::vector<std::uint8_t> second = recordsAfter(150);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    EXPECT_NE(first, recordsAfter(10)) << "the scene moves at all";
}

}  // namespace
