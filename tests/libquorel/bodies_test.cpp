// Bodies of several shapes, fixed shapes, fixed joints and masses set
// directly: their records and how they move, against closed forms.
#include <gtest/gtest.h>
#include <ode/ode.h>
#include <quorel/palette.h>
#include <quorel/quorel.h>
#include <quorel/records.h>

#include <cmath>
#include <cstring>

#include "cull/reply.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"
#include "world_fixture.h"

using namespace quorel;

namespace {

using BodiesTest = WorldTest;

std::vector<element_s> records(World& u) {
    const std::vector<std::uint8_t> bytes = allRecords(*snapshotOf(u));
    std::vector<element_s> out;
    for (std::size_t at = 0; at < bytes.size(); at += ELEMENT_WIRE_SIZE)
        out.push_back(decodeElement(&bytes[at]));
    return out;
}

Shape forme(std::uint8_t type, std::initializer_list<double> dimensions,
            std::initializer_list<double> position, std::initializer_list<double> rotation = {1, 0, 0, 0}) {
    Shape f;
    f.type = static_cast<ShapeType>(type);
    std::copy(dimensions.begin(), dimensions.end(), f.dimensions);
    std::copy(position.begin(), position.end(), f.position);
    std::copy(rotation.begin(), rotation.end(), f.rotation);
    return f;
}

// Inertia of two point-like balls of mass m/2 at +-d along x, with a small
// moment about x so that the tensor is a rigid body's.
Inertia dumbbell(double m, double d) {
    Inertia i;
    i.xx = 0.01 * m;
    i.yy = i.zz = m * d * d + 0.01 * m;
    return i;
}

const double QUARTER_ABOUT_Z[4] = {std::sqrt(0.5), 0, 0, std::sqrt(0.5)};

TEST_F(BodiesTest, EachShapeOfABodyIsARecordAtItsPoseInTheWorld) {
    const double h = std::sqrt(0.5);
    CompoundBody corps(
        univers,
        {forme(TYPE_BOITE, {0.2, 0.4, 0.6}, {0.5, 0, 0}),
         forme(TYPE_CYLINDRE, {0.1, 0.8}, {-0.5, 0, 0}, {h, 0, h, 0}),  // its z along the body's x
         forme(TYPE_SPHERE, {0.25}, {0, 0, 0})},
        2, dumbbell(2, 0.5));
    Sphere apres(univers, 0.3f, 1);  // made after: its record follows the body's three
    ASSERT_EQ(corps.shapeCount(), 3u);
    const dQuaternion q = {QUARTER_ABOUT_Z[0], 0, 0, QUARTER_ABOUT_Z[3]};
    dBodySetQuaternion(corps.odeBody(), q);  // the body's x onto the world's y
    EXPECT_TRUE(corps.setPosition(1, 2, 3).ok());
    const std::vector<element_s> r = records(univers);
    ASSERT_EQ(r.size(), 4u);
    struct Case {
        const char* what;
        std::uint8_t type;
        double params[2];
        double at[3];
        double zAxis[3];  // where the record's own z points
    } cases[] = {
        {"box", TYPE_BOITE, {0.2, 0.4}, {1, 2.5, 3}, {0, 0, 1}},
        {"cylinder", TYPE_CYLINDRE, {0.1, 0.8}, {1, 1.5, 3}, {0, 1, 0}},
        {"sphere", TYPE_SPHERE, {0.25, 0}, {1, 2, 3}, {0, 0, 1}},
    };
    for (int k = 0; k < 3; ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r[k].type, c.type);
        EXPECT_EQ(r[k].param[0], c.params[0]);
        EXPECT_EQ(r[k].param[1], c.params[1]);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[k].position[i], c.at[i], 1e-12) << i;
        // The third column of the record's rows is its own z in the world.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[k].rotation[4 * i + 2], c.zAxis[i], 1e-12) << i;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(r[k].couleur[i], PALETTE[0][i]);  // one palette colour a body
    }
    EXPECT_EQ(r[3].type, TYPE_SPHERE);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r[3].couleur[i], PALETTE[1][i]);
    corps.setColor(1, 2, 3);
    ASSERT_TRUE(univers.step(1));
    const std::vector<element_s> recoloured = records(univers);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(recoloured[k].couleur[2], 3) << k;
    EXPECT_EQ(recoloured[3].couleur[2], PALETTE[1][2]);
}

TEST_F(BodiesTest, ADumbbellRestsOnItsTwoBallsWithoutItsShapesPushingEachOtherApart) {
    Plane sol(univers, 0, 0, 1, 0);
    // The bar overlaps both balls: shapes of one body must not collide.
    CompoundBody haltere(
        univers,
        {forme(TYPE_SPHERE, {0.1}, {0.4, 0, 0}), forme(TYPE_SPHERE, {0.1}, {-0.4, 0, 0}),
         forme(TYPE_CAPSULE, {0.03, 0.8}, {0, 0, 0}, {std::sqrt(0.5), 0, std::sqrt(0.5), 0})},
        2, dumbbell(2, 0.4));
    EXPECT_TRUE(haltere.setPosition(0, 0, 0.5).ok());
    advanceSeconds(3);
    const std::vector<element_s> r = records(univers);
    ASSERT_EQ(r.size(), 4u);  // the plane and the three shapes
    EXPECT_NEAR(r[1].position[2], 0.1, 0.005);
    EXPECT_NEAR(r[2].position[2], 0.1, 0.005);
    EXPECT_NEAR(std::fabs(r[1].position[0] - r[2].position[0]), 0.8, 1e-6);
    EXPECT_NEAR(dBodyGetPosition(haltere.odeBody())[0], 0, 1e-6);  // it did not roll or slide away
}

TEST_F(BodiesTest, AMassSetDirectlyGivesTheAccelerationsOfItsMassAndInertia) {
    World vide(0, 0, 0);
    Box boite(vide, 1, 1, 1, 1);
    Inertia i;
    i.xx = 0.5, i.yy = 2, i.zz = 4;
    ASSERT_TRUE(boite.setMass(3, i));
    dBodyAddForce(boite.odeBody(), 6, 0, 0);
    dBodyAddTorque(boite.odeBody(), 0, 0, 8);
    ASSERT_TRUE(vide.step(1));
    const double dt = vide.timeStep();
    EXPECT_NEAR(dBodyGetLinearVel(boite.odeBody())[0], 6.0 / 3 * dt, 1e-12);   // F / m
    EXPECT_NEAR(dBodyGetAngularVel(boite.odeBody())[2], 8.0 / 4 * dt, 1e-12);  // torque / Izz

    struct Bad {
        const char* what;
        double mass;
        Inertia inertia;
    } bad[] = {
        {"zero mass", 0, i},
        {"negative moment", 1, Inertia{-1, 1, 1, 0, 0, 0}},
        {"not positive definite", 1, Inertia{1, 1, 1, 2, 0, 0}},
        {"not finite", 1, Inertia{1, NAN, 1, 0, 0, 0}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_FALSE(boite.setMass(b.mass, b.inertia).ok());
        dMass m;
        dBodyGetMass(boite.odeBody(), &m);
        EXPECT_EQ(m.mass, 3);
        EXPECT_EQ(m.I[10], 4);
    }
}

TEST_F(BodiesTest, ACorpsGivenAnImpossibleMassGetsASpheresAndStillMoves) {
    CompoundBody corps(univers, {forme(TYPE_BOITE, {1, 1, 1}, {0, 0, 0})}, 2, Inertia{1, 1, 5, 0, 0, 0});
    dMass m;
    dBodyGetMass(corps.odeBody(), &m);
    EXPECT_EQ(m.mass, 2);
    EXPECT_TRUE(dMassCheck(&m));
    advanceSeconds(0.5);
    EXPECT_NEAR(dBodyGetPosition(corps.odeBody())[2], 0.5 * GRAVITY * 0.25, 0.05);
}

TEST_F(BodiesTest, FixedShapesHoldBodiesAndNeverMove) {
    // A slab turned a little about x, a ball dropped on its middle.
    const double a = 0.1;
    StaticShape dalle(univers,
                      forme(TYPE_BOITE, {2, 2, 0.2}, {0, 0, 1}, {std::cos(a / 2), std::sin(a / 2), 0, 0}));
    Sphere boule(univers, 0.2f, 1);
    EXPECT_TRUE(boule.setPosition(0, 0, 2).ok());
    const element_s before = dalle.record();
    EXPECT_EQ(before.type, TYPE_BOITE);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(before.couleur[i], GROUND_COLOR[i]);
    advanceSeconds(0.6);
    // On the slab's top face: 0.1 + 0.2 above its middle along its normal.
    const dReal* p = dBodyGetPosition(boule.odeBody());
    const double alongNormal = (p[1] - 0) * -std::sin(a) + (p[2] - 1) * std::cos(a);
    EXPECT_NEAR(alongNormal, 0.3, 0.01);
    std::uint8_t a0[ELEMENT_WIRE_SIZE], a1[ELEMENT_WIRE_SIZE];
    encodeElement(before, a0);
    encodeElement(dalle.record(), a1);
    EXPECT_EQ(std::memcmp(a0, a1, ELEMENT_WIRE_SIZE), 0);
    // Served among the bodies, in creation order, culled by its sphere.
    const std::vector<element_s> r = records(univers);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].type, TYPE_BOITE);
    EXPECT_EQ(r[1].type, TYPE_SPHERE);
}

TEST_F(BodiesTest, RemovingAFixedShapeLetsWhatRestsOnItFall) {
    Plane sol(univers, 0, 0, 1, 0);
    auto socle = std::make_unique<StaticShape>(univers, forme(TYPE_CYLINDRE, {0.5, 1}, {0, 0, 0.5}));
    Box boite(univers, 0.4f, 0.4f, 0.4f, 1);
    EXPECT_TRUE(boite.setPosition(0, 0, 1.25).ok());
    advanceSeconds(3);  // at rest, asleep, on the pedestal
    EXPECT_NEAR(dBodyGetPosition(boite.odeBody())[2], 1.2, 0.01);
    socle.reset();
    advanceSeconds(1);
    EXPECT_NEAR(dBodyGetPosition(boite.odeBody())[2], 0.2, 0.01);
    EXPECT_EQ(records(univers).size(), 2u);
}

TEST_F(BodiesTest, AFixedJointHoldsABodyInTheWorldOrToAnother) {
    Plane sol(univers, 0, 0, 1, 0);
    Box accrochee(univers, 0.2f, 0.2f, 0.2f, 1);
    EXPECT_TRUE(accrochee.setPosition(0, 0, 2).ok());
    FixedJoint auMonde(univers, accrochee);
    // Two boxes overlapping, held together, dropped tilted: they tumble as one.
    Box a(univers, 0.4f, 0.4f, 0.4f, 1), b(univers, 0.4f, 0.4f, 0.4f, 1);
    dMatrix3 tilt;
    dRFromAxisAndAngle(tilt, 1, 1, 0, 0.5);
    dBodySetRotation(a.odeBody(), tilt);
    dBodySetRotation(b.odeBody(), tilt);
    EXPECT_TRUE(a.setPosition(3, 0, 1).ok());
    const dReal* ra = dBodyGetRotation(a.odeBody());
    EXPECT_TRUE(b.setPosition(3 + 0.3 * ra[0], 0.3 * ra[4], 1 + 0.3 * ra[8]).ok());  // 0.3 along a's own x
    FixedJoint ensemble(univers, a, b);
    ASSERT_TRUE(auMonde.ok());
    ASSERT_TRUE(ensemble.ok());
    advanceSeconds(2);
    EXPECT_NEAR(dBodyGetPosition(accrochee.odeBody())[2], 2, 1e-3);
    // b is still 0.3 along a's x, whatever a's pose now.
    const dReal* pa = dBodyGetPosition(a.odeBody());
    const dReal* pb = dBodyGetPosition(b.odeBody());
    const dReal* r = dBodyGetRotation(a.odeBody());
    dVector3 inA;
    for (int i = 0; i < 3; ++i)
        inA[i] = r[i] * (pb[0] - pa[0]) + r[4 + i] * (pb[1] - pa[1]) + r[8 + i] * (pb[2] - pa[2]);
    EXPECT_NEAR(inA[0], 0.3, 2e-3);
    EXPECT_NEAR(inA[1], 0, 2e-3);
    EXPECT_NEAR(inA[2], 0, 2e-3);
    EXPECT_LT(pa[2], 0.5);  // it fell
    // Nothing of a fixed joint is drawn.
    for (const element_s& e : records(univers)) EXPECT_NE(e.type, TYPE_CHARNIERE);
    FixedJoint same(univers, a, a);
    EXPECT_FALSE(same.ok());
}

TEST_F(BodiesTest, RemovingABodyOfSeveralShapesRemovesEveryRecordOfIt) {
    Sphere avant(univers, 0.1f, 1);
    auto corps = std::make_unique<CompoundBody>(
        univers,
        std::vector<Shape>{forme(TYPE_SPHERE, {0.1}, {0.3, 0, 0}), forme(TYPE_SPHERE, {0.1}, {-0.3, 0, 0})},
        1, dumbbell(1, 0.3));
    Box apres(univers, 0.1f, 0.1f, 0.1f, 1);
    Hinge charniere(univers, *corps, apres);
    ASSERT_EQ(records(univers).size(), 5u);
    corps.reset();
    ASSERT_TRUE(univers.step(1));
    const std::vector<element_s> r = records(univers);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].type, TYPE_SPHERE);
    EXPECT_EQ(r[1].type, TYPE_BOITE);
    EXPECT_EQ(r[2].type, TYPE_CHARNIERE);
    advanceSeconds(0.1);  // the hinge that lost a body goes on safely
}

TEST_F(BodiesTest, ObjectsOfEveryNewKindOutliveTheirUniverse) {
    auto u = std::make_unique<World>(0, 0, -9.81);
    auto corps =
        std::make_unique<CompoundBody>(*u, std::vector<Shape>{forme(TYPE_CAPSULE, {0.1, 0.5}, {0, 0, 0})}, 1,
                                       Inertia{0.1, 0.1, 0.1, 0, 0, 0});
    auto fixe = std::make_unique<StaticShape>(*u, forme(TYPE_SPHERE, {1}, {0, 0, -2}));
    EXPECT_TRUE(corps->setPosition(0, 0, 4).ok());
    auto fixation = std::make_unique<FixedJoint>(*u, *corps);
    ASSERT_TRUE(u->step(3));
    const element_s last = corps->record();
    u.reset();
    EXPECT_FALSE(fixation->ok());
    EXPECT_EQ(corps->record().type, TYPE_CAPSULE);
    EXPECT_EQ(corps->record().position[2], last.position[2]);
    EXPECT_NEAR(last.position[2], 4, 1e-3);  // held where it was
    EXPECT_EQ(fixe->record().position[2], -2);
    corps->setColor(1, 1, 1);
    EXPECT_FALSE(corps->setMass(1, Inertia{1, 1, 1, 0, 0, 0}));
    fixation.reset();
    fixe.reset();
    corps.reset();
}

}  // namespace
