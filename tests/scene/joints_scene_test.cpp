// Scene files with every kind of joint: what the loader reads of each, what
// it notes and refuses, and worlds with a ball-jointed caster and prismatic
// fingers that load, move as they should and are served with their joints'
// records.
#include <gtest/gtest.h>
#include <quorel/quorel.h>
#include <quorel/records.h>

#include <cmath>
#include <string>

#include "build.h"
#include "load.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"
#include "temp_folder.h"

using namespace quorel;

namespace {

const std::string FIXTURES = JOINT_FIXTURES;

const scene::Joint* named(const scene::Scene& s, const std::string& name) {
    for (const scene::Joint& j : s.joints)
        if (j.name == name) return &j;
    return nullptr;
}

bool noted(const scene::LoadResult& r, const std::string& text) {
    for (const std::string& n : r.notes)
        if (n.find(text) != std::string::npos) return true;
    return false;
}

// The number of records of `type` in the world's last snapshot.
int recordsOf(World& world, std::uint8_t type) {
    const std::vector<std::uint8_t> bytes = allRecords(*snapshotOf(world));
    int n = 0;
    for (std::size_t at = 0; at < bytes.size(); at += ELEMENT_WIRE_SIZE)
        n += bytes[at + ELEMENT_TYPE_OFFSET] == type;
    return n;
}

TEST(SceneJoints, EveryKindIsReadWithItsAxesLimitsAndDynamics) {
    const scene::LoadResult r = scene::loadScene(FIXTURES + "/joints.sdf");
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        scene::JointType type;
        bool limited;
        double lower, upper, damping, friction, stiffness, reference, effort, velocity;
    } cases[] = {
        {"kinds::ball", scene::JointType::Ball, false, 0, 0, 0, 0, 0, 0, inf, inf},
        {"kinds::slide", scene::JointType::Prismatic, true, -0.2, 0.3, 1.5, 0.25, 30, 0.1, 40, 2},
        {"kinds::cross", scene::JointType::Universal, true, -0.5, 0.5, 0, 0, 0, 0, inf, inf},
        {"kinds::wheel", scene::JointType::Revolute2, true, -0.6, 0.6, 0, 0, 0, 0, inf, inf},
        // A continuous joint has no stops whatever its <limit> says.
        {"kinds::spin", scene::JointType::Hinge, false, 0, 0, 0, 0, 0, 0, inf, inf},
        {"kinds::turn", scene::JointType::Hinge, true, -4, 4, 0, 0, 0, 0, inf, inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const scene::Joint* j = named(r.scene, c.name);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->type, c.type);
        EXPECT_EQ(j->limited, c.limited);
        if (c.limited) {
            EXPECT_EQ(j->lower, c.lower);
            EXPECT_EQ(j->upper, c.upper);
        }
        EXPECT_EQ(j->damping, c.damping);
        EXPECT_EQ(j->first.friction, c.friction);
        EXPECT_EQ(j->first.stiffness, c.stiffness);
        EXPECT_EQ(j->first.springReference, c.reference);
        EXPECT_EQ(j->first.effort, c.effort);
        EXPECT_EQ(j->first.velocity, c.velocity);
    }
    const scene::Joint& cross = *named(r.scene, "kinds::cross");
    EXPECT_EQ(cross.axis2[2], 1);
    EXPECT_TRUE(cross.second.limited);
    EXPECT_EQ(cross.second.lower, -1.2);
    EXPECT_EQ(cross.second.damping, 0.3);
    const scene::Joint& wheel = *named(r.scene, "kinds::wheel");
    EXPECT_EQ(wheel.second.friction, 0.1);
    EXPECT_EQ(named(r.scene, "kinds::ball")->anchor[0], 0.5);

    // Built, each is a joint of its kind: the snapshot holds one record of
    // each code.
    World world(0, 0, 0);
    std::string error;
    auto built = scene::build(r.scene, world, error);
    ASSERT_TRUE(built) << error;
    ASSERT_TRUE(world.step(10));
    for (std::uint8_t type : {TYPE_ROTULE, TYPE_GLISSIERE, TYPE_CARDAN, TYPE_CHARNIERE2})
        EXPECT_EQ(recordsOf(world, type), 1) << "type " << int(type);
    EXPECT_EQ(recordsOf(world, TYPE_CHARNIERE), 2);
}

// The revolute joint "turn" has stops at -4 and 4 rad, beyond pi: spun
// about its axis either way, the link turns to the stop and no further
// than about a step's turn past it.
TEST(SceneJoints, StopsBeyondPiFromAFileHold) {
    const scene::LoadResult r = scene::loadScene(FIXTURES + "/joints.sdf");
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    for (double spin : {3.0, -3.0}) {
        SCOPED_TRACE(spin);
        World world(0, 0, 0);
        std::string error;
        auto built = scene::build(r.scene, world, error);
        ASSERT_TRUE(built) << error;
        Body& link = built->body(6);
        ASSERT_NEAR(link.position().x, 6, 1e-9) << "the link on the revolute joint";
        Hinge* turn = built->hinge(6);
        ASSERT_NE(turn, nullptr);
        ASSERT_TRUE(link.setAngularVelocity(0, 0, spin).ok());
        double furthest = 0;
        for (int k = 0; k < 2000; ++k) {  // 4 rad are reached at 1.33 s
            ASSERT_TRUE(world.step(1));
            furthest = std::max(furthest, std::fabs(turn->angle()));
        }
        EXPECT_LE(furthest, 4 + 3 * world.timeStep() + 0.01);
        EXPECT_GT(furthest, 4 - 0.01);
        // The angle, counted through its turns, is the link's yaw.
        const Quaternion q = link.rotation();
        EXPECT_NEAR(std::remainder(2 * std::atan2(q.z, q.w) - turn->angle(), 2 * 3.14159265358979323846), 0,
                    1e-6);
    }
}

TEST(SceneJoints, AUrdfGripperLoadsItsSlidersAndNotesWhatItIgnoresAtItsLine) {
    const scene::LoadResult r = scene::loadScene(FIXTURES + "/gripper.urdf");
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    const scene::Joint* left = named(r.scene, "gripper::left_slide");
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->type, scene::JointType::Prismatic);
    EXPECT_TRUE(left->limited);
    EXPECT_EQ(left->lower, -0.1);
    EXPECT_EQ(left->upper, 0);
    EXPECT_EQ(left->damping, 0.5);
    EXPECT_EQ(left->first.friction, 0.05);
    EXPECT_EQ(left->first.effort, 20);
    EXPECT_EQ(left->first.velocity, 0.5);
    EXPECT_TRUE(noted(r, "gripper.urdf:28: <safety_controller> of joint \"gripper::left_slide\" ignored"));
    EXPECT_TRUE(noted(r, "gripper.urdf:36: <mimic> of joint \"gripper::right_slide\" ignored"));
}

// The fingers slide down to their lower stop, 0.1 m below where they
// start, and stay there; the palm does not move.
TEST(SceneJoints, PrismaticFingersSlideToTheirStopsAndAreServedAsPrismaticRecords) {
    const scene::LoadResult r = scene::loadScene(FIXTURES + "/gripper.urdf");
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    World world(0, 0, 0);
    std::string error;
    auto built = scene::build(r.scene, world, error);
    ASSERT_TRUE(built) << error;
    const double start = built->body(1).position().z;
    ASSERT_TRUE(world.step(2000));
    EXPECT_NEAR(built->body(1).position().z, start - 0.1, 0.005);
    EXPECT_NEAR(built->body(2).position().z, start - 0.1, 0.005);
    EXPECT_NEAR(built->body(0).position().z, 1, 1e-6);
    EXPECT_EQ(recordsOf(world, TYPE_GLISSIERE), 2);
}

// The cart drops onto its three caster balls and rests on them; pushed, it
// rolls on, the balls turning under it, and stays at the same height.
TEST(SceneJoints, ACartOnBallJointedCastersRollsOnThem) {
    const scene::LoadResult r = scene::loadScene(FIXTURES + "/caster.sdf");
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    World world(0, 0, 0);
    std::string error;
    auto built = scene::build(r.scene, world, error);
    ASSERT_TRUE(built) << error;
    EXPECT_EQ(recordsOf(world, TYPE_ROTULE), 3);
    ASSERT_TRUE(world.step(1000));
    Body& chassis = built->body(0);
    // Resting: the balls' centres at their radius, the chassis 0.12 above.
    EXPECT_NEAR(chassis.position().z, 0.08 + 0.12, 0.005);
    ASSERT_TRUE(chassis.setLinearVelocity(1, 0, 0).ok());
    for (std::size_t b = 1; b <= 3; ++b) ASSERT_TRUE(built->body(b).setLinearVelocity(1, 0, 0).ok());
    ASSERT_TRUE(world.step(500));
    EXPECT_GT(chassis.position().x, 0.2) << "it rolled on";
    EXPECT_NEAR(chassis.position().z, 0.2, 0.01);
    EXPECT_GT(std::fabs(built->body(1).angularVelocity().y), 1) << "the front ball turns as it rolls";
}

}  // namespace
