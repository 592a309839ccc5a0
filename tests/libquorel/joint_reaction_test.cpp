// The force and torque a joint applies to its bodies, against statics: a
// mass hanging still from a joint of each kind is held by its weight
// upwards and no torque about its centre; a joint between two bodies pulls
// the upper one down by the lower one's weight.
#include <gtest/gtest.h>
#include <quorel/quorel.h>

#include <functional>
#include <memory>
#include <string>

#include "world_fixture.h"

using namespace quorel;

namespace {

void expectVec(const Vec3& v, double x, double y, double z, double tolerance) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

// A joint of some kind holding `bob` (b null: to the world) from the point
// (0, 0, 2); its reaction().
using Holder = std::function<std::function<JointReaction()>(World&, Body&, Body*)>;

template <typename Joint>
std::function<JointReaction()> keep(std::shared_ptr<Joint> joint) {
    return [joint] { return joint->reaction(); };
}

struct Kind {
    const char* name;
    Holder hold;
};

// Every kind to the world but revolute2, which ODE makes only between two
// bodies (refused here, see below).
const Kind KINDS[] = {
    {"hinge",
     [](World& w, Body& bob, Body* top) {
         auto j = top ? std::make_shared<Hinge>(w, bob, *top) : std::make_shared<Hinge>(w, bob);
         EXPECT_TRUE(j->setAnchor(0, 0, 2).ok());
         EXPECT_TRUE(j->setAxis(0, 1, 0).ok());
         return keep(j);
     }},
    {"ball",
     [](World& w, Body& bob, Body* top) {
         auto j = top ? std::make_shared<BallJoint>(w, bob, *top) : std::make_shared<BallJoint>(w, bob);
         EXPECT_TRUE(j->setAnchor(0, 0, 2).ok());
         return keep(j);
     }},
    {"prismatic",
     [](World& w, Body& bob, Body* top) {
         auto j =
             top ? std::make_shared<PrismaticJoint>(w, bob, *top) : std::make_shared<PrismaticJoint>(w, bob);
         EXPECT_TRUE(j->setAxis(1, 0, 0).ok());
         return keep(j);
     }},
    {"universal",
     [](World& w, Body& bob, Body* top) {
         auto j =
             top ? std::make_shared<UniversalJoint>(w, bob, *top) : std::make_shared<UniversalJoint>(w, bob);
         EXPECT_TRUE(j->setAnchor(0, 0, 2).ok());
         EXPECT_TRUE(j->setAxes(1, 0, 0, 0, 1, 0).ok());
         return keep(j);
     }},
    {"revolute2",
     [](World& w, Body& bob, Body* top) {
         auto j =
             top ? std::make_shared<Revolute2Joint>(w, bob, *top) : std::make_shared<Revolute2Joint>(w, bob);
         EXPECT_TRUE(j->setAnchor(0, 0, 2).ok());
         EXPECT_TRUE(j->setAxes(0, 0, 1, 1, 0, 0).ok());
         return keep(j);
     }},
    {"fixed",
     [](World& w, Body& bob, Body* top) {
         auto j = top ? std::make_shared<FixedJoint>(w, bob, *top) : std::make_shared<FixedJoint>(w, bob);
         return keep(j);
     }},
};

}  // namespace

TEST_F(WorldTest, AMassHangingFromAJointIsHeldByItsWeight) {
    for (double step : {0.001, 0.01})
        for (const Kind& kind : KINDS) {
            if (std::string(kind.name) == "revolute2") continue;
            SCOPED_TRACE(testing::Message() << kind.name << ", step " << step << " s");
            ASSERT_TRUE(univers.setTimeStep(step).ok());
            const double m = 2.5;
            Sphere bob(univers, 0.05f, static_cast<float>(m));
            ASSERT_TRUE(bob.setPosition(0, 0, 1.5).ok());
            const auto reaction = kind.hold(univers, bob, nullptr);
            const JointReaction before = reaction();
            expectVec(before.force, 0, 0, 0, 0);
            advanceSeconds(0.5);
            const JointReaction r = reaction();
            const double weight = m * -GRAVITY;
            expectVec(r.force, 0, 0, weight, 1e-3 * weight);
            expectVec(r.torque, 0, 0, 0, 1e-3 * weight);
            expectVec(r.secondForce, 0, 0, 0, 0);
            EXPECT_NEAR(bob.position().z, 1.5, 1e-3);
        }
}

// A lower body hanging from an upper one held by a fixed joint to the
// world: the joint between them pushes the lower one up by its weight and
// pulls the upper one down by as much; the fixed joint holds both.
TEST_F(WorldTest, AJointBetweenTwoBodiesPassesTheLowerOnesWeight) {
    for (const Kind& kind : KINDS) {
        SCOPED_TRACE(kind.name);
        const double lower = 1.5, upper = 4;
        Sphere top(univers, 0.05f, static_cast<float>(upper));
        ASSERT_TRUE(top.setPosition(0, 0, 2).ok());
        FixedJoint mount(univers, top);
        Sphere bob(univers, 0.05f, static_cast<float>(lower));
        ASSERT_TRUE(bob.setPosition(0, 0, 1.5).ok());
        const auto reaction = kind.hold(univers, bob, &top);
        advanceSeconds(0.5);
        const JointReaction r = reaction();
        const double weight = lower * -GRAVITY;
        expectVec(r.force, 0, 0, weight, 1e-3 * weight);
        expectVec(r.secondForce, 0, 0, -weight, 1e-3 * weight);
        // The lower body hangs 0.5 m below the upper's centre: the pull on
        // the upper one has no arm about it, and neither has the push.
        expectVec(r.secondTorque, 0, 0, 0, 1e-3 * weight);
        const JointReaction held = mount.reaction();
        expectVec(held.force, 0, 0, (lower + upper) * -GRAVITY, 1e-3 * weight);
        expectVec(held.secondForce, 0, 0, 0, 0);
    }
}

// ODE's hinge2 aborts the process when joined to one body: the joint to
// the world is refused instead, and reads zero.
TEST_F(WorldTest, ARevolute2JointToTheWorldIsRefused) {
    Sphere bob(univers, 0.05f, 1);
    Revolute2Joint joint(univers, bob);
    EXPECT_FALSE(joint.ok());
    EXPECT_NE(joint.error().find("two bodies"), std::string::npos);
    (void)joint.setAnchor(0, 0, 1);
    advanceSeconds(0.1);
    expectVec(joint.reaction().force, 0, 0, 0, 0);
    EXPECT_EQ(joint.angle(0), 0);
}
