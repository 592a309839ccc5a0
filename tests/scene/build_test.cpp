// A scene description built on the library: what each construct of a file
// becomes in the universe, checked by how it moves (closed forms).
#include "build.h"

#include <gtest/gtest.h>
#include <quorel/quorel.h>
#include <quorel/records.h>

#include <cmath>

#include "load.h"
#include "temp_folder.h"

using namespace quorel;

namespace {

class SceneBuild : public testing::Test {
  protected:
    // Loads the world around `body` (which starts on line 4) and builds it.
    void build(const std::string& body) {
        const std::string path =
            folder_.write("w.sdf", "<?xml version=\"1.0\"?>\n<sdf version=\"1.9\">\n<world name=\"w\">\n" +
                                       body + "\n</world>\n</sdf>\n");
        loaded_ = scene::loadScene(path);
        ASSERT_TRUE(loaded_.ok) << scene::describe(loaded_.error);
        std::string error;
        built_ = scene::build(loaded_.scene, univers_, error);
        ASSERT_TRUE(built_) << error;
    }
    void advanceSeconds(double s) {
        ASSERT_TRUE(univers_.step(static_cast<int>(std::lround(s / univers_.timeStep()))));
    }

    testsupport::TempFolder folder_;
    scene::LoadResult loaded_;
    World univers_{0, 0, 0};
    std::unique_ptr<scene::BuiltScene> built_;
};

// A flat disc on a vertical axle to the world, spun: damping c slows it as
// w(t) = w0 exp(-c t / I).
TEST_F(SceneBuild, JointDampingSlowsAHingeAsATorqueMinusCTimesItsRate) {
    build(
        R"(<gravity>0 0 0</gravity><physics name="p" type="ode"><max_step_size>0.001</max_step_size></physics>
<model name="m"><link name="disc"><inertial><mass>2</mass><inertia><ixx>0.3</ixx><iyy>0.3</iyy><izz>0.5</izz></inertia></inertial>
<collision name="c"><geometry><cylinder><radius>0.5</radius><length>0.1</length></cylinder></geometry></collision></link>
<joint name="axle" type="continuous"><parent>world</parent><child>disc</child>
<axis><xyz>0 0 1</xyz><dynamics><damping>0.25</damping></dynamics></axis></joint></model>)");
    EXPECT_TRUE(built_->body(0).setAngularVelocity(0, 0, 10).ok());
    advanceSeconds(2);
    const double expected = 10 * std::exp(-0.25 * 2 / 0.5);
    EXPECT_NEAR(built_->body(0).angularVelocity().z, expected, 0.01 * expected);
    EXPECT_NEAR(built_->hinge(0)->angleRate(), expected, 0.01 * expected);
}

// A damping far above what one step can take (c h / I = 4 here) slows the
// hinge without turning its rate over: applied as -c w, the rate grew to
// 1e137 rad/s in two simulated seconds and ODE aborted the process.
TEST_F(SceneBuild, AHeavyJointDampingStopsAHingeWithoutOvershooting) {
    build(
        R"(<gravity>0 0 0</gravity><physics name="p" type="ode"><max_step_size>0.01</max_step_size></physics>
<model name="m"><link name="bob"><pose>0 0.5 1 0 0 0</pose><inertial><mass>1</mass><inertia><ixx>0.25</ixx><iyy>0.25</iyy><izz>0.25</izz></inertia></inertial>
<collision name="c"><geometry><box><size>0.2 0.2 0.2</size></box></geometry></collision></link>
<joint name="j" type="revolute"><parent>world</parent><child>bob</child><pose>0 -0.5 0 0 0 0</pose>
<axis><xyz>1 0 0</xyz><dynamics><damping>100</damping></dynamics></axis></joint></model>)");
    EXPECT_TRUE(built_->body(0).setAngularVelocity(2, 0, 0).ok());
    double previous = std::fabs(built_->hinge(0)->angleRate());
    for (int n = 0; n < 300; ++n) {
        ASSERT_TRUE(univers_.step(1));
        const double rate = built_->hinge(0)->angleRate();
        ASSERT_TRUE(std::isfinite(rate)) << "step " << n;
        ASSERT_LE(std::fabs(rate), previous + 1e-9) << "step " << n;
        previous = std::fabs(rate);
    }
    EXPECT_LT(previous, 1e-3);
}

// A rod on a world hinge, limited to [-0.4, 0.3], released level: gravity
// turns it until the stop on its way holds it.
TEST_F(SceneBuild, RevoluteLimitsHoldTheChildsAngleRelativeToTheParent) {
    struct Case {
        const char* what;
        const char* axis;
        double stop;
    } cases[] = {{"falls to the upper stop", "0 1 0", 0.3}, {"falls to the lower stop", "0 -1 0", -0.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        built_.reset();
        build(std::string(R"(<physics name="p" type="ode"><max_step_size>0.002</max_step_size></physics>
<model name="m"><link name="rod"><pose>0.5 0 1 0 1.5707963267948966 0</pose><inertial><mass>1</mass></inertial>
<collision name="c"><geometry><cylinder><radius>0.02</radius><length>1</length></cylinder></geometry></collision></link>
<joint name="pivot" type="revolute"><parent>world</parent><child>rod</child><pose>0 0 -0.5 0 0 0</pose>
<axis><xyz expressed_in="__model__">)") +
              c.axis +
              R"(</xyz><limit><lower>-0.4</lower><upper>0.3</upper></limit></axis></joint></model>)");
        advanceSeconds(3);
        EXPECT_NEAR(built_->hinge(0)->angle(), c.stop, 0.02);
        // The rod's free end went down: the tip is below the pivot.
        const element_s r = built_->body(0).record();
        EXPECT_LT(r.position[2], 1);
    }
}

TEST_F(SceneBuild, SurfacesStepAndPaceOfTheFileAreTheLibrarys) {
    build(
        R"(<physics name="p" type="ode"><max_step_size>0.004</max_step_size><real_time_factor>0.5</real_time_factor></physics>
<model name="m"><link name="ball"><collision name="c"><geometry><sphere><radius>0.1</radius></sphere></geometry>
<surface><friction><ode><mu>0.3</mu></ode></friction><bounce><restitution_coefficient>0.7</restitution_coefficient></bounce></surface></collision>
<collision name="d"><pose>0 0 0.2 0 0 0</pose><geometry><sphere><radius>0.1</radius></sphere></geometry></collision></link>
<link name="plain"><pose>1 0 0 0 0 0</pose><collision name="c"><geometry><box><size>1 1 1</size></box></geometry></collision></link></model>)");
    EXPECT_EQ(univers_.timeStep(), 0.004);
    EXPECT_EQ(univers_.realTimeFactor(), 0.5);
    EXPECT_EQ(built_->body(0).friction(), 0.3);
    EXPECT_EQ(built_->body(0).bounce(), 0.7);
    EXPECT_EQ(built_->body(1).friction(), DEFAULT_FRICTION);
    EXPECT_EQ(built_->body(1).bounce(), DEFAULT_BOUNCE);
}

// A ball dropped from 1 m on a ground of restitution 0.8 (the larger bounce
// holds) rises again to about 0.8^2 m. At the library's default step: with
// much smaller steps the contacts' softness takes more of the bounce (0.5 m
// at 0.002 s).
TEST_F(SceneBuild, BounceOfAStaticGroundMakesABallRebound) {
    build(
        R"(<physics name="p" type="ode"><max_step_size>0.01</max_step_size></physics><gravity>0 0 -9.81</gravity>
<model name="ground"><static>true</static><link name="l"><collision name="c"><geometry><box><size>4 4 0.2</size></box></geometry>
<surface><bounce><restitution_coefficient>0.8</restitution_coefficient></bounce></surface></collision></link></model>
<model name="ball"><pose>0 0 1.2 0 0 0</pose><link name="l"><inertial><mass>1</mass></inertial>
<collision name="c"><geometry><sphere><radius>0.1</radius></sphere></geometry></collision></link></model>)");
    double highest = 0;
    bool bounced = false;
    for (int i = 0; i < 1500; ++i) {
        ASSERT_TRUE(univers_.step(1));
        const double z = built_->body(0).position().z - 0.2;  // the ball's bottom over the ground's top
        bounced = bounced || built_->body(0).linearVelocity().z > 0;
        if (bounced) highest = std::max(highest, z);
    }
    EXPECT_NEAR(highest, 0.64, 0.064);
}

// Two links held by a fixed joint fall as one; a link fixed to the world
// stays where it is.
TEST_F(SceneBuild, FixedJointsHoldLinksTogetherAndToTheWorld) {
    build(
        R"(<gravity>0 0 -9.81</gravity><physics name="p" type="ode"><max_step_size>0.002</max_step_size></physics>
<model name="m"><link name="a"><pose>0 0 2 0 0 0</pose><collision name="c"><geometry><box><size>0.2 0.2 0.2</size></box></geometry></collision></link>
<link name="b"><pose>0.3 0 2 0 0 0</pose><collision name="c"><geometry><box><size>0.2 0.2 0.2</size></box></geometry></collision></link>
<link name="hung"><pose>5 0 3 0 0 0</pose><collision name="c"><geometry><sphere><radius>0.1</radius></sphere></geometry></collision></link>
<joint name="glue" type="fixed"><parent>a</parent><child>b</child></joint>
<joint name="nail" type="fixed"><parent>world</parent><child>hung</child></joint></model>)");
    EXPECT_EQ(built_->hinge(0), nullptr);
    advanceSeconds(0.5);
    const Vec3 a = built_->body(0).position(), b = built_->body(1).position();
    EXPECT_NEAR(a.z, 2 - 0.5 * 9.81 * 0.25, 0.01);
    EXPECT_NEAR(b.x - a.x, 0.3, 1e-3);
    EXPECT_NEAR(b.z - a.z, 0, 1e-3);
    EXPECT_NEAR(built_->body(2).position().z, 3, 1e-3);
}

}  // namespace
