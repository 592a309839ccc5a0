// Mass properties and poses of the scene description, against ODE's own
// mass functions and closed forms.
#include "mass.h"

#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>

#include "pose.h"

using namespace quorel;

namespace {

// Sizes that a type does not use stay zero, and the pose is left at its default. A box takes three
// edges, a sphere its radius, a cylinder or a capsule its radius and then its length.
scene::Shape shape(scene::ShapeType type, double a, double b = 0, double c = 0) {
    scene::Shape s;
    s.type = type;
    s.size[0] = a, s.size[1] = b, s.size[2] = c;
    return s;
}

TEST(SceneMass, OneShapeAtTheOriginGetsOdesMassToTheBit) {
    dInitODE();
    struct Case {
        const char* what;
        scene::Shape shape;
        dMass ode;
    } cases[] = {
        {"box", shape(scene::ShapeType::Box, 0.4000000059604645, 0.3, 1.7), {}},
        {"sphere", shape(scene::ShapeType::Sphere, 0.35), {}},
        {"cylinder", shape(scene::ShapeType::Cylinder, 0.2, 1.3), {}},
    };
    // The masses are filled in here because ODE writes them through a pointer; the shapes above
    // must keep the same numbers as these calls.
    dMassSetBoxTotal(&cases[0].ode, 2.5, 0.4000000059604645, 0.3, 1.7);
    dMassSetSphereTotal(&cases[1].ode, 2.5, 0.35);
    // Direction 3 is ODE's z axis, the axis along which scene cylinders lie.
    dMassSetCylinderTotal(&cases[2].ode, 2.5, 3, 0.2, 1.3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const scene::MassProperties m = scene::massOfShapes({c.shape}, 2.5);
        // Exact equality, not a tolerance: rearranging the arithmetic in massOfShapes so that only
        // the last bit changes is enough to fail here.
        EXPECT_EQ(m.mass, c.ode.mass);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(m.centre[i], 0);
        // ODE pads each row of its 3x3 tensor to four numbers, so the diagonal sits at 0, 5 and
        // 10.
        EXPECT_EQ(m.inertia[0], c.ode.I[0]);
        EXPECT_EQ(m.inertia[1], c.ode.I[5]);
        EXPECT_EQ(m.inertia[2], c.ode.I[10]);
        EXPECT_EQ(m.inertia[3], 0);
    }
    dCloseODE();
}

TEST(SceneMass, CapsuleAgreesWithOde) {
    dInitODE();
    dMass ode;
    // The length 0.8 is that of the straight part alone, without the two round caps.
    dMassSetCapsuleTotal(&ode, 3, 3, 0.25, 0.8);
    const scene::MassProperties m = scene::massOfShapes({shape(scene::ShapeType::Capsule, 0.25, 0.8)}, 3);
    EXPECT_NEAR(m.inertia[0], ode.I[0], 1e-12);
    EXPECT_NEAR(m.inertia[1], ode.I[5], 1e-12);
    EXPECT_NEAR(m.inertia[2], ode.I[10], 1e-12);
    dCloseODE();
}

TEST(SceneMass, ATurnedShapeTurnsItsInertia) {
    // A cylinder along z turned a quarter about x lies along -y.
    scene::Shape s = shape(scene::ShapeType::Cylinder, 0.1, 2);
    // Quaternions hold the real part first: a turn by 90 degrees has cos 45 and sin 45, both
    // 0.7071, here in w and x.
    const double h = std::sqrt(0.5);
    s.pose.rotation[0] = h, s.pose.rotation[1] = h;
    const scene::MassProperties m = scene::massOfShapes({s}, 1);
    // For mass 1, radius 0.1 and length 2: r²/4 + L²/12 = 0.3358 across the axis and r²/2 = 0.005
    // along it. The small moment has to move from z to y.
    const double across = 0.25 * 0.01 + 4 / 12.0, along = 0.5 * 0.01;
    EXPECT_NEAR(m.inertia[0], across, 1e-12);
    EXPECT_NEAR(m.inertia[1], along, 1e-12);
    EXPECT_NEAR(m.inertia[2], across, 1e-12);
    for (int i = 3; i < 6; ++i) EXPECT_NEAR(m.inertia[i], 0, 1e-12);
}

TEST(SceneMass, MassIsSharedByVolume) {
    // A unit cube and a cube of edge 2 (8 times the volume) 3 apart on x:
    // the centre lies 8/9 of the way.
    scene::Shape small = shape(scene::ShapeType::Box, 1, 1, 1), big = shape(scene::ShapeType::Box, 2, 2, 2);
    big.pose.position[0] = 3;
    // The mass of 9 is split by volume, 1 to the small cube and 8 to the big one, so the centre is
    // at 3 * 8 / 9 = 8/3.
    const scene::MassProperties m = scene::massOfShapes({small, big}, 9);
    EXPECT_NEAR(m.centre[0], 8.0 / 3, 1e-12);
    // A cube's own moment is m * (a² + a²) / 12, which gives 1/6 and 16/3.
    const double ownSmall = 1 / 6.0, ownBig = 8 * 8 / 12.0;
    const double dSmall = 8.0 / 3, dBig = 1.0 / 3;
    // The cubes are apart along x only, so the distance adds nothing about x. About y it adds 64/9
    // + 8/9 = 8, for 13.5 in all.
    EXPECT_NEAR(m.inertia[0], ownSmall + ownBig, 1e-12);
    EXPECT_NEAR(m.inertia[1], ownSmall + ownBig + 1 * dSmall * dSmall + 8 * dBig * dBig, 1e-12);
}

TEST(SceneMass, OnlyRigidBodyInertiasArePhysical) {
    // Each moment must be above zero and no greater than the sum of the other two: 1, 1, 3 fails
    // since 1 + 1 < 3. With xy = 2 the moments are 3, 1 and -1, which the diagonal alone would not
    // show. Comparisons with NAN are false, so the check must be put so that this means a refusal.
    struct Case {
        double t[6];
        bool physical;
    } cases[] = {
        {{1, 1, 1, 0, 0, 0}, true},        {{0.5, 0.5, 0.01, 0, 0, 0}, true},
        {{1, 1, 2, 0, 0, 0}, true},  // a flat plate: the limit
        {{1, 1, 3, 0, 0, 0}, false},       {{1, 1, 0, 0, 0, 0}, false},
        {{-1, 1, 1, 0, 0, 0}, false},      {{1, 1, 1, 2, 0, 0}, false},  // not positive definite
        {{2, 2, 2, 0.5, 0.3, -0.2}, true}, {{1, 1, NAN, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t[0] << " " << c.t[1] << " " << c.t[2] << " " << c.t[3]);
        EXPECT_EQ(scene::inertiaIsPhysical(c.t), c.physical);
    }
}

TEST(ScenePose, ComposeInverseAndRotate) {
    scene::Pose quarterZ;
    const double h = std::sqrt(0.5);
    quarterZ.rotation[0] = h, quarterZ.rotation[3] = h;
    quarterZ.position[0] = 1;
    scene::Pose inner;
    inner.position[0] = 2;
    // The inner pose is turned first and then shifted: (2, 0, 0) becomes (0, 2, 0), and adding (1,
    // 0, 0) gives (1, 2, 0).
    const scene::Pose p = scene::compose(quarterZ, inner);
    EXPECT_NEAR(p.position[0], 1, 1e-15);
    EXPECT_NEAR(p.position[1], 2, 1e-15);
    const scene::Pose back = scene::compose(scene::inverse(p), p);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back.position[i], 0, 1e-15);
    // A quaternion and its negative are the same rotation, so either sign will do.
    EXPECT_NEAR(std::fabs(back.rotation[0]), 1, 1e-15);
    double m[9];
    scene::rotationMatrix(quarterZ.rotation, m);
    const double rows[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], rows[i], 1e-15) << i;
    EXPECT_TRUE(scene::isIdentity(scene::Pose{}));
    EXPECT_FALSE(scene::isIdentity(quarterZ));
}

// The smallest principal moment, whatever axes the tensor is written in.
TEST(SceneMass, SmallestMomentIsTheLeastEigenvalue) {
    // In the second case the xy block, 1.5 with -0.5 beside it, has moments 1.5 - 0.5 = 1 and 1.5
    // + 0.5 = 2. The answer is below every diagonal entry, so taking the least of the diagonal
    // would fail.
    const struct {
        double t[6];  // xx yy zz xy xz yz
        double least;
    } cases[] = {
        {{0.3, 0.5, 0.4, 0, 0, 0}, 0.3},
        {{1.5, 1.5, 3, -0.5, 0, 0}, 1},  // moments 1, 2, 3 turned 45 degrees about z
        {{2, 2, 2, 0, 0, 0}, 2},
        {{2.5, 2, 2.5, 0, -0.5, 0}, 2},  // moments 2, 2, 3 turned 45 degrees about y
    };
    for (const auto& c : cases) EXPECT_NEAR(scene::smallestMoment(c.t), c.least, 1e-12) << c.t[0];
}

}  // namespace
