// Scenes with meshes: a URDF robot laid out as a ROS package whose links
// are drawn and collide as package:// meshes, an SDF model drawn from mesh
// visuals over primitive collisions, built into a world; and the files
// that must not load, with their messages.
#include <gtest/gtest.h>
#include <quorel/mesh_records.h>
#include <quorel/quorel.h>
#include <sys/stat.h>

#include <string>

#include "build.h"
#include "fixtures.h"
#include "load.h"
#include "sim/mesh_registry.h"
#include "temp_folder.h"

using namespace quorel;

namespace {

// Each test gets a folder of its own with a small workspace, ws, holding one package. The robot
// files go to robots, outside ws, so the package can be found only through the packagePath option
// and not by looking around the robot's file.
class MeshScene : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        // mkdir makes one level at a time, so parents come before their children. A failed
        // assertion in SetUp keeps the test body from running.
        for (const char* d :
             {"/ws", "/ws/src", "/ws/src/arm_description", "/ws/src/arm_description/meshes", "/robots"})
            ASSERT_EQ(mkdir((folder_.path() + d).c_str(), 0755), 0);
        // The package's folder and the name in its manifest are the same, so these tests do not
        // tell which of the two the loader goes by.
        folder_.write(
            "ws/src/arm_description/package.xml",
            "<?xml version=\"1.0\"?>\n<package format=\"2\"><name>arm_description</name></package>\n");
        // A cube of edge 0.2 from the origin, in capitals as exporters write it.
        folder_.write("ws/src/arm_description/meshes/BASE.STL", meshfixtures::asciiStl({0.2, 0.2, 0.2}));
    }

    // The same geometry text serves as visual and as collision. The cube's corner is at its own
    // origin, so both are shifted by -0.1 on each axis to bring its centre onto the link's frame;
    // the resting height checked below depends on that.
    std::string robot(const std::string& baseGeometry) {
        return R"(<?xml version="1.0"?>
<robot name="arm">
  <link name="base">
    <inertial><mass value="2"/><inertia ixx="0.02" iyy="0.02" izz="0.02" ixy="0" ixz="0" iyz="0"/></inertial>
    <visual><origin xyz="-0.1 -0.1 -0.1"/><geometry>)" +
               baseGeometry + R"(</geometry></visual>
    <collision><origin xyz="-0.1 -0.1 -0.1"/><geometry>)" +
               baseGeometry + R"(</geometry></collision>
  </link>
</robot>
)";
    }

    // Every call writes to the same path, so a result is to be read as the robot of the latest
    // call. The package lies under src, one level below the folder given here, and has to be
    // searched for.
    scene::LoadResult loadRobot(const std::string& text) {
        const std::string path = folder_.write("robots/arm.urdf", text);
        scene::LoadOptions options;
        options.packagePath = folder_.path() + "/ws";
        return scene::loadScene(path, options);
    }

    testsupport::TempFolder folder_;
};

TEST_F(MeshScene, APackageRobotsMeshesAreItsShapesAndItRestsOnTheGround) {
    const scene::LoadResult r =
        loadRobot(robot(R"(<mesh filename="package://arm_description/meshes/BASE.STL" scale="1 1 1"/>)"));
    // Assertions that stop the test guard what follows: the body, the shape and the mesh pointer
    // are used directly after them.
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    ASSERT_EQ(r.scene.bodies.size(), 1u);
    const scene::Body& base = r.scene.bodies[0];
    ASSERT_EQ(base.shapes.size(), 1u);
    EXPECT_EQ(base.shapes[0].type, ShapeType::Mesh);
    ASSERT_TRUE(base.shapes[0].mesh);
    // The origin stays in the shape's pose and is not worked into the vertices: the pose has -0.1
    // while the mesh keeps its own bounds, 0 to 0.2.
    EXPECT_NEAR(base.shapes[0].pose.position[2], -0.1, 1e-9);
    EXPECT_NEAR(base.shapes[0].mesh->boxMax[2], 0.2, 1e-6);
    EXPECT_NEAR(base.shapes[0].mesh->boxMin[2], 0, 1e-6);

    World world(0, 0, 0);
    std::string error;
    // Declared after the world, so it is destroyed before the world it was built into.
    auto built = scene::build(r.scene, world, error);
    ASSERT_TRUE(built) << error;
    // The cube starts with its lower face at 0.4 and has to fall that far before it rests.
    ASSERT_TRUE(built->body(0).setPosition(0, 0, 0.5).ok());
    const element_s e = built->body(0).record();
    EXPECT_EQ(e.type, TYPE_MESH);
    // The record carries only the mesh's id. Looking that id up in the world must give back the
    // very mesh the loader made, not a second copy of it.
    EXPECT_EQ(meshElementId(e), base.shapes[0].mesh->id);
    EXPECT_EQ(meshById(world, base.shapes[0].mesh->id), base.shapes[0].mesh);
    // Three simulated seconds, turned into a whole number of steps. A fall of 0.4 m takes about
    // 0.3 s, which leaves the rest for settling.
    ASSERT_TRUE(world.step(static_cast<int>(3 / world.timeStep())));
    EXPECT_NEAR(built->body(0).position().z, 0.1, 0.01) << "the cube's centre at its half edge";
}

TEST_F(MeshScene, AModelDrawnFromMeshVisualsCollidesAsItsPrimitives) {
    mkdir((folder_.path() + "/models").c_str(), 0755);
    mkdir((folder_.path() + "/models/cart").c_str(), 0755);
    folder_.write("models/cart/shell.stl", meshfixtures::asciiStl({0.4, 0.4, 0.1}));
    // The collision box is 0.2 high, so its top is 0.1 above the link's frame. The shell starts
    // there and, 0.1 high and scaled by 2 in z, reaches 0.3, where the lamp sits. The mesh is
    // named relative to the model's own folder. The camera link has a visual and no collision.
    const std::string path = folder_.write("models/cart/cart.sdf", R"(<?xml version="1.0"?>
<sdf version="1.9"><model name="cart"><pose>0 0 1 0 0 0</pose><link name="body">
<inertial><mass>1</mass></inertial>
<collision name="c"><geometry><box><size>0.4 0.4 0.2</size></box></geometry></collision>
<visual name="shell"><pose>-0.2 -0.2 0.1 0 0 0</pose><geometry><mesh><uri>shell.stl</uri><scale>1 1 2</scale></mesh></geometry>
<material><diffuse>1 0 0 1</diffuse></material></visual>
<visual name="lamp"><pose>0 0 0.3 0 0 0</pose><geometry><sphere><radius>0.05</radius></sphere></geometry></visual>
</link>
<link name="camera"><pose>3 0 0 0 0 0</pose><inertial><mass>0.1</mass></inertial>
<visual name="v"><geometry><box><size>0.1 0.1 0.1</size></box></geometry></visual></link>
</model></sdf>
)");
    const scene::LoadResult r = scene::loadScene(path);
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    ASSERT_EQ(r.scene.bodies.size(), 2u);
    const scene::Body& b = r.scene.bodies[0];
    ASSERT_EQ(b.visuals.size(), 2u);
    const scene::Body& camera = r.scene.bodies[1];
    EXPECT_TRUE(camera.shapes.empty()) << "a link of visuals alone collides with nothing";
    ASSERT_EQ(camera.visuals.size(), 1u);
    EXPECT_NEAR(camera.mass, 0.1, 1e-12);
    EXPECT_EQ(b.visuals[0].type, ShapeType::Mesh);
    // The scale is kept beside the mesh, as the pose is, and the colour goes from 0..1 to 0..255.
    EXPECT_EQ(b.visuals[0].scale[2], 2);
    EXPECT_TRUE(b.visuals[0].color.given);
    EXPECT_EQ(b.visuals[0].color.rgb[0], 255);
    EXPECT_EQ(b.visuals[1].type, ShapeType::Sphere);

    World world(0, 0, -9.8);
    std::string error;
    auto built = scene::build(r.scene, world, error);
    ASSERT_TRUE(built) << error;
    // The count matches the two visuals, not the single collision box, and the body's record is
    // that of the first visual, the mesh.
    EXPECT_EQ(built->body(0).shapeCount(), 2u);
    EXPECT_EQ(built->body(0).record().type, TYPE_MESH);
    // The cart falls 0.9 m in about 0.43 s and stops at its box's half height. The camera, with
    // nothing to collide, is some 30 m down after 2.5 s, so -1 is an easy bound.
    ASSERT_TRUE(world.step(static_cast<int>(2.5 / world.timeStep())));
    EXPECT_NEAR(built->body(0).position().z, 0.1, 0.01) << "rests on its box";
    EXPECT_LT(built->body(1).position().z, -1) << "the camera falls through the ground";

    // With this option a body that has collisions loses its visuals. One without collisions keeps
    // them, or it could not be seen at all.
    scene::LoadOptions collisions;
    collisions.drawCollisions = true;
    const scene::LoadResult c = scene::loadScene(path, collisions);
    ASSERT_TRUE(c.ok) << scene::describe(c.error);
    EXPECT_TRUE(c.scene.bodies[0].visuals.empty()) << "drawn from its collisions";
    EXPECT_EQ(c.scene.bodies[1].visuals.size(), 1u) << "nothing else to draw it from";
}

TEST_F(MeshScene, FilesThatDoNotLoadSayWhy) {
    // Each message is looked for as a part of the error: the path that was not found, the folder
    // that was searched, the attribute at fault. The third case names a mesh that does exist, so
    // only its scale can be refused.
    struct Case {
        const char* what;
        std::string geometry;
        std::string message;  // found in the error
    } cases[] = {
        {"a missing package file", R"(<mesh filename="package://arm_description/meshes/ARM.STL"/>)",
         "arm_description/meshes/ARM.STL"},
        {"an unknown package", R"(<mesh filename="package://nowhere/m.stl"/>)", folder_.path() + "/ws"},
        {"a zero scale", R"(<mesh filename="package://arm_description/meshes/BASE.STL" scale="1 0 1"/>)",
         "mesh scale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const scene::LoadResult r = loadRobot(robot(c.geometry));
        ASSERT_FALSE(r.ok);
        const std::string m = scene::describe(r.error);
        EXPECT_NE(m.find(c.message), std::string::npos) << m;
        // The error also has to name the link, written as model::link, whatever went wrong in its
        // geometry.
        EXPECT_NE(m.find("link \"arm::base\""), std::string::npos) << m;
    }
}

// A model's links share a collision group unless it asks for
// self-collision; a URDF robot's always do.
TEST_F(MeshScene, LinksOfAModelCollideWithEachOtherOnlyWhenItAsks) {
    // Both boxes sit at the same place, but no world is stepped here: only the groups given by the
    // loader are compared. The selfCollide text goes in as it is, and an empty one leaves the
    // element out.
    auto model = [](const std::string& name, const std::string& selfCollide) {
        std::string links;
        for (const char* l : {"a", "b"})
            links += std::string("<link name=\"") + l +
                     "\"><inertial><mass>1</mass></inertial><collision name=\"c\"><geometry><box><size>1 1 "
                     "1</size></box></geometry></collision></link>";
        return "<model name=\"" + name + "\">" + selfCollide + links + "</model>";
    };
    const std::string path = folder_.write(
        "w.sdf", "<?xml version=\"1.0\"?>\n<sdf version=\"1.9\"><world name=\"w\">" + model("apart", "") +
                     model("together", "<self_collide>true</self_collide>") + "</world></sdf>\n");
    const scene::LoadResult r = scene::loadScene(path);
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    // Bodies come in file order: 0 and 1 belong to the model "apart", 2 and 3 to "together".
    ASSERT_EQ(r.scene.bodies.size(), 4u);
    // Group 0 stands for no group. Without the check against 0, the equality below would also hold
    // for two bodies that share none.
    EXPECT_NE(r.scene.bodies[0].collisionGroup, 0u);
    EXPECT_EQ(r.scene.bodies[0].collisionGroup, r.scene.bodies[1].collisionGroup);
    EXPECT_EQ(r.scene.bodies[2].collisionGroup, 0u);
    EXPECT_EQ(r.scene.bodies[3].collisionGroup, 0u);

    // A robot of one link gets a group as well, though it has no second link to share it with.
    const scene::LoadResult urdf =
        loadRobot(robot(R"(<mesh filename="package://arm_description/meshes/BASE.STL"/>)"));
    ASSERT_TRUE(urdf.ok) << scene::describe(urdf.error);
    EXPECT_NE(urdf.scene.bodies[0].collisionGroup, 0u);
}

// A robot arm fixed to the world by its root link, its joint held where it
// was built, stands still; with its joint free, its arm swings down.
TEST_F(MeshScene, AFixedBaseRobotWithHeldJointsStandsStill) {
    // The hinge is at (0.1, 0, 0.5) and turns about y, with the arm's centre 0.3 out along x. Its
    // weight of 1 kg pulls with about 2.9 N m, well under the joint's effort of 100, so holding it
    // is within reach.
    const std::string text = R"(<?xml version="1.0"?>
<robot name="arm">
  <link name="base">
    <inertial><mass value="2"/><inertia ixx="0.02" iyy="0.02" izz="0.02" ixy="0" ixz="0" iyz="0"/></inertial>
    <visual><origin xyz="-0.1 -0.1 -0.1"/><geometry><mesh filename="package://arm_description/meshes/BASE.STL"/></geometry></visual>
    <collision><geometry><box size="0.2 0.2 0.2"/></geometry></collision>
  </link>
  <link name="arm">
    <inertial><origin xyz="0.3 0 0"/><mass value="1"/><inertia ixx="0.01" iyy="0.03" izz="0.03" ixy="0" ixz="0" iyz="0"/></inertial>
    <collision><origin xyz="0.3 0 0"/><geometry><box size="0.4 0.05 0.05"/></geometry></collision>
  </link>
  <joint name="shoulder" type="revolute"><parent link="base"/><child link="arm"/>
    <origin xyz="0.1 0 0.5"/><axis xyz="0 1 0"/><limit lower="-3" upper="3" effort="100" velocity="5"/></joint>
</robot>
)";
    // The file, the scene and the world are made anew for each pass, so the free arm does not
    // start from where the held one ended.
    for (bool hold : {true, false}) {
        SCOPED_TRACE(hold ? "held" : "free");
        const std::string path = folder_.write("robots/arm.urdf", text);
        scene::LoadOptions options;
        options.packagePath = folder_.path() + "/ws";
        options.fixedBase = true;
        scene::LoadResult r = scene::loadScene(path, options);
        ASSERT_TRUE(r.ok) << scene::describe(r.error);
        // Holding is a setting of the loaded scene, not of the loader, and has to be changed
        // before build() reads the scene.
        r.scene.holdJoints = hold;
        World world(0, 0, 0);
        std::string error;
        auto built = scene::build(r.scene, world, error);
        ASSERT_TRUE(built) << error;
        // Heights are compared with those just after building, so the test does not depend on
        // where the loader puts the base.
        const Vec3 base = built->body(0).position(), arm = built->body(1).position();
        ASSERT_TRUE(world.step(static_cast<int>(2 / world.timeStep())));
        const Vec3 baseNow = built->body(0).position(), armNow = built->body(1).position();
        // Checked in both passes: freeing the joint must not free the base.
        EXPECT_NEAR(baseNow.z, base.z, 1e-3) << "the base is fixed";
        if (hold)
            EXPECT_NEAR(armNow.z, arm.z, 5e-3) << "the arm is held";
        else
            EXPECT_LT(armNow.z, arm.z - 0.1) << "the arm swings down";
    }
}

}  // namespace
