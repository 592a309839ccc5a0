// Cylinders and capsules: their records, their bounds in culling, and how
// they rest, against closed forms.
#include <gtest/gtest.h>
#include <ode/ode.h>
#include <quorel/quorel.h>
#include <quorel/records.h>

#include <cmath>

#include "cull/culling.h"
#include "cull/reply.h"
#include "math/view_volume.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"
#include "viewer_peer.h"
#include "world_fixture.h"

using namespace quorel;

namespace {

using ShapesTest = WorldTest;

// The request of an eye at (ex, 0, 10) looking down along -z with the
// viewer's frustum values: at the ground it sees x and y within 5 of (ex, 0).
frustum_s lookingDownFrom(float ex) {
    float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, ex, 0, 10, 1};
    return testsupport::requestFor(inverse);
}

std::vector<std::uint8_t> recordBytes(const element_s& e) {
    std::vector<std::uint8_t> b(ELEMENT_WIRE_SIZE);
    encodeElement(e, b.data());
    return b;
}

TEST_F(ShapesTest, RecordsHoldTypeRadiusLengthAndTheBodysPose) {
    Cylinder cylindre(univers, 0.25, 1.5, 2);
    Capsule capsule(univers, 0.1, 0.6, 1);
    dMatrix3 turned;
    dRFromAxisAndAngle(turned, 0, 1, 0, M_PI / 2);  // own z onto the world's x
    dBodySetRotation(cylindre.odeBody(), turned);
    EXPECT_TRUE(cylindre.setPosition(1, 2, 3).ok());
    EXPECT_TRUE(capsule.setPosition(-1, 0, 0.5).ok());
    struct Case {
        const char* what;
        element_s record;
        std::uint8_t type;
        double radius, length;
        const dReal* position;
        const dReal* rotation;
    } cases[] = {
        {"cylinder", cylindre.record(), TYPE_CYLINDRE, 0.25, 1.5, dBodyGetPosition(cylindre.odeBody()),
         dBodyGetRotation(cylindre.odeBody())},
        {"capsule", capsule.record(), TYPE_CAPSULE, 0.1, 0.6, dBodyGetPosition(capsule.odeBody()),
         dBodyGetRotation(capsule.odeBody())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> b = recordBytes(c.record);
        EXPECT_EQ(b[ELEMENT_TYPE_OFFSET], c.type);
        EXPECT_EQ(wire::getDouble(&b[ELEMENT_PARAM_OFFSET]), c.radius);
        EXPECT_EQ(wire::getDouble(&b[ELEMENT_PARAM_OFFSET + 8]), c.length);
        for (std::size_t i = ELEMENT_PARAM_OFFSET + 16; i < ELEMENT_COULEUR_OFFSET; ++i)
            EXPECT_EQ(b[i], 0) << i;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.record.position[i], c.position[i]);
        for (int i = 0; i < 12; ++i) {
            if (i % 4 != 3) {
                EXPECT_EQ(c.record.rotation[i], c.rotation[i]) << i;
            }
        }
    }
    // The snapshot holds the same records, bodies in creation order.
    const std::vector<std::uint8_t> all = allRecords(*snapshotOf(univers));
    ASSERT_EQ(all.size(), 2 * ELEMENT_WIRE_SIZE);
    EXPECT_EQ(std::vector<std::uint8_t>(all.begin(), all.begin() + ELEMENT_WIRE_SIZE),
              recordBytes(cases[0].record));
    EXPECT_EQ(all[ELEMENT_WIRE_SIZE + ELEMENT_TYPE_OFFSET], TYPE_CAPSULE);
}

TEST_F(ShapesTest, BoundingSpheresHoldTheWholeShape) {
    Cylinder cylindre(univers, 0.3, 0.8, 1);
    Capsule capsule(univers, 0.3, 0.8, 1);
    EXPECT_DOUBLE_EQ(cylindre.boundingRadius(), 0.5);  // the rim: sqrt(0.3^2 + 0.4^2)
    EXPECT_DOUBLE_EQ(capsule.boundingRadius(), 0.7);   // the tip of a half sphere
    const float* spheres = snapshotOf(univers)->bodies.at(0)->spheres.data();
    // Published as floats, rounded outwards.
    EXPECT_GE(spheres[3], 0.5f);
    EXPECT_LT(spheres[3], 0.501f);
    EXPECT_GE(spheres[SPHERE_FLOATS + 3], 0.7f);
    EXPECT_LT(spheres[SPHERE_FLOATS + 3], 0.701f);
}

// A long shape whose centre is out of view is sent while its bounding
// sphere reaches into the view, as any body is.
TEST_F(ShapesTest, CullingTakesALongShapeWhoseEndIsInView) {
    Cylinder cylindre(univers, 0.1, 6, 1);
    Capsule capsule(univers, 0.1, 6, 1);
    dMatrix3 alongX;
    dRFromAxisAndAngle(alongX, 0, 1, 0, M_PI / 2);
    dBodySetRotation(cylindre.odeBody(), alongX);
    dBodySetRotation(capsule.odeBody(), alongX);
    EXPECT_TRUE(cylindre.setPosition(7, 0, 0).ok());  // reaches down to x = 4
    EXPECT_TRUE(capsule.setPosition(-7, 0, 0).ok());  // reaches up to x = -3.9
    struct Case {
        const char* what;
        float eyeX;
        std::vector<std::uint8_t> types;
    } cases[] = {
        {"both ends in view", 0, {TYPE_CYLINDRE, TYPE_CAPSULE}},
        {"the cylinder's end in view", 1.5f, {TYPE_CYLINDRE}},
        {"the capsule's end in view", -1.5f, {TYPE_CAPSULE}},
        {"the cylinder's centre in view", 7, {TYPE_CYLINDRE}},
        {"past both", 20, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CullMemory memory;
        std::vector<std::uint8_t> out;
        buildReply(*snapshotOf(univers), lookingDownFrom(c.eyeX), memory, out);
        std::vector<std::uint8_t> types;
        for (std::size_t at = COUNT_WIRE_SIZE; at < out.size(); at += ELEMENT_WIRE_SIZE)
            types.push_back(out[at + ELEMENT_TYPE_OFFSET]);
        EXPECT_EQ(types, c.types);
    }
}

TEST_F(ShapesTest, ShapesComeToRestOnTheGroundAtTheirHalfExtent) {
    floor();
    Cylinder debout(univers, 0.2, 0.6, 1);  // standing on a flat end
    EXPECT_TRUE(debout.setPosition(0, 0, 0.5).ok());
    Capsule couchee(univers, 0.15, 0.5, 1);  // lying on its side
    dMatrix3 alongX;
    dRFromAxisAndAngle(alongX, 0, 1, 0, M_PI / 2);
    dBodySetRotation(couchee.odeBody(), alongX);
    EXPECT_TRUE(couchee.setPosition(2, 0, 0.4).ok());
    Cylinder roule(univers, 0.2, 0.3, 1);  // on its side: a wheel
    dMatrix3 alongY;
    dRFromAxisAndAngle(alongY, 1, 0, 0, M_PI / 2);
    dBodySetRotation(roule.odeBody(), alongY);
    EXPECT_TRUE(roule.setPosition(-2, 0, 0.3).ok());
    advanceSeconds(3);
    EXPECT_NEAR(dBodyGetPosition(debout.odeBody())[2], 0.3, 0.01);
    EXPECT_NEAR(dBodyGetPosition(couchee.odeBody())[2], 0.15, 0.01);
    EXPECT_NEAR(dBodyGetPosition(roule.odeBody())[2], 0.2, 0.01);
}

}  // namespace
