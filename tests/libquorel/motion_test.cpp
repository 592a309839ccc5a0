// A body's pose and motion through its methods, against closed forms.
#include <gtest/gtest.h>
#include <ode/ode.h>
#include <quorel/quorel.h>
#include <quorel/records.h>

#include <cmath>
#include <memory>

#include "world_fixture.h"

using namespace quorel;

namespace {

constexpr double PI = 3.14159265358979323846;

double length(const Vec3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

Vec3 minus(const Vec3& a, const Vec3& b) {
    return Vec3{a.x - b.x, a.y - b.y, a.z - b.z};
}

// A universe without gravity, advanced by hand.
class FreeSpaceTest : public WorldTest {
  protected:
    void SetUp() override { ASSERT_TRUE(univers.setGravity(0, 0, 0).ok()); }
};

// Thrown under gravity, a body follows the projectile's path: the position
// within what the integrator's step makes of it (it moves each step by the
// velocity at the step's end: g * dt * t / 2 below the parabola), the
// velocity exactly.
TEST_F(WorldTest, ThrownBodyFollowsTheProjectileFormula) {
    const Vec3 throws[] = {{2, 0, 5}, {-1, 3, 0}, {0, 0, -4}};
    for (const Vec3& v0 : throws) {
        SCOPED_TRACE(testing::Message() << "v0 " << v0.x << ", " << v0.y << ", " << v0.z);
        Sphere ball(univers, 0.1f, 1.0f);
        EXPECT_TRUE(ball.setPosition(0, 0, 1).ok());
        EXPECT_TRUE(ball.setLinearVelocity(v0.x, v0.y, v0.z).ok());
        const double dt = univers.timeStep();
        for (int n = 1; n <= 150; ++n) {
            ASSERT_TRUE(univers.step(1));
            const double t = n * dt;
            const Vec3 p = ball.position(), v = ball.linearVelocity();
            const double integratorError = std::fabs(GRAVITY) * dt * t / 2 + 1e-9;
            ASSERT_NEAR(p.x, v0.x * t, 1e-9);
            ASSERT_NEAR(p.y, v0.y * t, 1e-9);
            ASSERT_NEAR(p.z, 1 + v0.z * t + GRAVITY * t * t / 2, integratorError);
            ASSERT_NEAR(v.z, v0.z + GRAVITY * t, 1e-9);
        }
    }
}

// Without gravity or contact, a spinning body keeps its angular momentum
// I_world * w = R * I_body * R^T * w, while w itself wanders for a box whose
// three moments differ.
TEST_F(FreeSpaceTest, SpinningBodyKeepsItsAngularMomentum) {
    const double lx = 1, ly = 2, lz = 3, m = 2;
    Box box(univers, lx, ly, lz, m);
    const double inertia[3] = {m * (ly * ly + lz * lz) / 12, m * (lx * lx + lz * lz) / 12,
                               m * (lx * lx + ly * ly) / 12};
    const auto momentum = [&] {
        const Matrix3 r = box.rotationMatrix();
        const Vec3 w = box.angularVelocity();
        const double world[3] = {w.x, w.y, w.z};
        double body[3], out[3];
        for (int i = 0; i < 3; ++i)  // R^T w, then I_body, then R
            body[i] = inertia[i] * (r.m[0][i] * world[0] + r.m[1][i] * world[1] + r.m[2][i] * world[2]);
        for (int i = 0; i < 3; ++i) out[i] = r.m[i][0] * body[0] + r.m[i][1] * body[1] + r.m[i][2] * body[2];
        return Vec3{out[0], out[1], out[2]};
    };
    EXPECT_TRUE(box.setAngularVelocity(0.5, 2.0, 0.3).ok());
    const Vec3 before = momentum();
    const Vec3 w0 = box.angularVelocity();
    advanceSeconds(3);
    const Vec3 after = momentum();
    EXPECT_LT(length(minus(after, before)), 0.01 * length(before));
    EXPECT_GT(length(minus(box.angularVelocity(), w0)), 0.01) << "w itself changed, as it should";
    EXPECT_NEAR(length(box.linearVelocity()), 0, 1e-12);
}

// A constant force gives a constant acceleration f / m; a force added once
// acts during one step only.
TEST_F(FreeSpaceTest, ConstantForceGivesConstantAcceleration) {
    const double m = 2;
    Sphere pushed(univers, 0.5f, m), once(univers, 0.5f, m);
    EXPECT_TRUE(once.setPosition(10, 0, 0).ok());
    const Vec3 f{3, -1.5, 0.5};
    univers.onStep([&](World&) { EXPECT_TRUE(pushed.addForce(f.x, f.y, f.z).ok()); });
    EXPECT_TRUE(once.addForce(f.x, f.y, f.z).ok());
    advanceSeconds(2);
    const Vec3 v = pushed.linearVelocity(), p = pushed.position();
    const double t = 2, dt = univers.timeStep();
    EXPECT_NEAR(v.x, f.x / m * t, 1e-9);
    EXPECT_NEAR(v.y, f.y / m * t, 1e-9);
    EXPECT_NEAR(v.z, f.z / m * t, 1e-9);
    // Moved by the velocity at each step's end: a * dt^2 * n (n + 1) / 2.
    const double n = t / dt;
    EXPECT_NEAR(p.x, f.x / m * dt * dt * n * (n + 1) / 2, 1e-9);
    EXPECT_NEAR(once.linearVelocity().x, f.x / m * dt, 1e-12);
}

// Forces off the centre and torques turn a body: the angular acceleration is
// the torque over the moment of inertia about that axis.
TEST_F(FreeSpaceTest, ForceAtAPointAndTorqueTurnTheBody) {
    const double m = 2, r = 0.5;
    const double sphereInertia = 2 * m * r * r / 5;  // 0.2 kg m^2
    Sphere ball(univers, r, m);
    Box box(univers, 1, 2, 3, m);
    EXPECT_TRUE(box.setPosition(5, 0, 0).ok());
    const double boxInertiaZ = m * (1 + 4) / 12.0;
    univers.onStep([&](World&) {
        const Vec3 c = ball.position();
        EXPECT_TRUE(ball.addForceAt(0, 1, 0, c.x + 1, c.y, c.z).ok());  // torque (1 m) x (1 N) about z
        EXPECT_TRUE(box.addTorque(0, 0, 0.5).ok());
    });
    advanceSeconds(1);
    EXPECT_NEAR(ball.angularVelocity().z, 1.0 / sphereInertia, 1e-9);
    EXPECT_NEAR(ball.linearVelocity().y, 1.0 / m, 1e-9);
    EXPECT_NEAR(box.angularVelocity().z, 0.5 / boxInertiaZ, 1e-9);
    EXPECT_NEAR(length(box.linearVelocity()), 0, 1e-12);
}

// A controller run by the step callback holds a body at a height against
// gravity: weight compensated, plus a spring and a damper towards the height.
TEST_F(WorldTest, ControllerHoldsABodyAtAHeight) {
    const double m = 1.5, height = 2.0, kp = 60, kd = 15;
    Sphere held(univers, 0.2f, m);
    univers.onStep([&](World&) {
        const double z = held.position().z, vz = held.linearVelocity().z;
        EXPECT_TRUE(held.addForce(0, 0, -m * GRAVITY + kp * (height - z) - kd * vz).ok());
    });
    advanceSeconds(8);
    EXPECT_NEAR(held.position().z, height, 1e-3);
    EXPECT_NEAR(held.linearVelocity().z, 0, 1e-3);
}

TEST_F(WorldTest, RotationSetAndReadAsQuaternionAndMatrix) {
    Box box(univers, 1, 2, 3, 1);
    // A quarter turn about z: the body's x axis becomes the world's y.
    const double h = std::sqrt(0.5);
    EXPECT_TRUE(box.setRotation(Quaternion{2 * h, 0, 0, 2 * h}).ok());  // not unit: normalised
    const Matrix3 r = box.rotationMatrix();
    const double expected[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.m[i][j], expected[i][j], 1e-12) << i << ", " << j;
    const Quaternion q = box.rotation();
    EXPECT_NEAR(q.w, h, 1e-12);
    EXPECT_NEAR(q.z, h, 1e-12);
    // A third of a turn about (1, 1, 1), as a matrix: it cycles the axes.
    Matrix3 cycle;
    cycle.m[0][0] = 0, cycle.m[0][1] = 0, cycle.m[0][2] = 1;
    cycle.m[1][0] = 1, cycle.m[1][1] = 0, cycle.m[1][2] = 0;
    cycle.m[2][0] = 0, cycle.m[2][1] = 1, cycle.m[2][2] = 0;
    EXPECT_TRUE(box.setRotation(cycle).ok());
    const Quaternion c = box.rotation();
    EXPECT_NEAR(c.w, std::cos(PI / 3), 1e-12);
    EXPECT_NEAR(c.x, std::sin(PI / 3) / std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(c.y, c.x, 1e-12);
    EXPECT_NEAR(c.z, c.x, 1e-12);
    EXPECT_NEAR(box.record().rotation[2], 1, 1e-12) << "the record shows it";
}

TEST_F(WorldTest, BadRotationsAreIgnored) {
    Box box(univers, 1, 2, 3, 1);
    const Quaternion start{std::cos(0.2), std::sin(0.2), 0, 0};
    EXPECT_TRUE(box.setRotation(start).ok());
    Matrix3 stretched, mirrored, skewed;
    stretched.m[0][0] = 2;
    mirrored.m[2][2] = -1;
    skewed.m[0][1] = 0.1;
    Matrix3 notFinite;
    notFinite.m[1][1] = NAN;
    for (const Matrix3& m : {stretched, mirrored, skewed, notFinite}) EXPECT_FALSE(box.setRotation(m).ok());
    for (const Quaternion& q :
         {Quaternion{0, 0, 0, 0}, Quaternion{NAN, 0, 0, 1}, Quaternion{INFINITY, 0, 0, 0}})
        EXPECT_FALSE(box.setRotation(q).ok());
    const Quaternion q = box.rotation();
    EXPECT_NEAR(q.w, start.w, 1e-12);
    EXPECT_NEAR(q.x, start.x, 1e-12);
}

// Moving or turning a body leaves its velocities as they were.
TEST_F(WorldTest, SettingThePoseKeepsTheVelocities) {
    Sphere ball(univers, 0.1f, 1.0f);
    EXPECT_TRUE(ball.setLinearVelocity(1, 2, 3).ok());
    EXPECT_TRUE(ball.setAngularVelocity(0.5, 0, 0).ok());
    advanceSeconds(0.5);
    const Vec3 v = ball.linearVelocity(), w = ball.angularVelocity();
    EXPECT_TRUE(ball.setPosition(10, 10, 10).ok());
    EXPECT_TRUE(ball.setRotation(Quaternion{0, 1, 0, 0}).ok());
    EXPECT_EQ(ball.linearVelocity().z, v.z);
    EXPECT_EQ(ball.angularVelocity().x, w.x);
    EXPECT_EQ(ball.position().x, 10);
}

// A body asleep on the ground wakes when pushed.
TEST_F(WorldTest, PushingASleepingBodyWakesIt) {
    Plane sol(univers, 0, 0, 1, 0);
    Box box(univers, 0.5f, 0.5f, 0.5f, 1.0f);
    EXPECT_TRUE(box.setPosition(0, 0, 0.25).ok());
    advanceSeconds(3);  // asleep by now
    ASSERT_FALSE(dBodyIsEnabled(box.odeBody()));
    EXPECT_TRUE(box.setLinearVelocity(1, 0, 0).ok());
    advanceSeconds(0.1);
    EXPECT_GT(box.position().x, 0.01);
}

TEST(Motion, ABodyOutlivingItsUniverseKeepsItsLastPoseAndIsAtRest) {
    auto univers = std::make_unique<World>(0, 0, -9.81);
    Sphere ball(*univers, 0.1f, 1.0f);
    EXPECT_TRUE(ball.setPosition(1, 2, 3).ok());
    EXPECT_TRUE(ball.setLinearVelocity(4, 0, 0).ok());
    EXPECT_TRUE(ball.setRotation(Quaternion{0, 0, 1, 0}).ok());
    univers.reset();
    EXPECT_TRUE(ball.setPosition(7, 7, 7).ok());
    EXPECT_TRUE(ball.addForce(1, 1, 1).ok());
    EXPECT_EQ(ball.position().x, 1);
    EXPECT_EQ(ball.position().z, 3);
    EXPECT_NEAR(std::fabs(ball.rotation().y), 1, 1e-12);
    EXPECT_EQ(length(ball.linearVelocity()), 0);
    EXPECT_EQ(ball.mass(), 0);
}

}  // namespace
