// Scene files read into the plain description: what each construct becomes
// (closed forms for poses and masses), what is noted as ignored, and the
// table of files that must not load with the message each one gives.
#include "load.h"

#include <gtest/gtest.h>
#include <quorel/world.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "build.h"
#include "temp_folder.h"

using namespace quorel;

namespace {

using scene::LoadResult;

// An SDF world around `body`, which starts on line 4.
std::string world(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<sdf version=\"1.9\">\n<world name=\"w\">\n" + body +
           "\n</world>\n</sdf>\n";
}

// A model of one link of one collision `geometry`, mass 2, at `pose`.
std::string boxModel(const std::string& name, const std::string& pose, const std::string& geometry) {
    // No inertia is written, so the loader has to compute it from the geometry, which some tests
    // check by its note. The model holds no newline, so its elements share the line it starts on
    // unless the arguments bring one in.
    return "<model name=\"" + name + "\"><pose>" + pose +
           "</pose><link name=\"l\"><inertial><mass>2</mass></inertial>" +
           "<collision name=\"c\"><geometry>" + geometry + "</geometry></collision></link></model>";
}

// Gives each test a folder of its own, and the helpers that write a text there, load it and look
// at the outcome. GoogleTest makes a new fixture for each test, so files written by one are not
// seen by the next.
class SceneLoad : public testing::Test {
  protected:
    LoadResult load(const std::string& name, const std::string& text, scene::LoadOptions options = {}) {
        path_ = folder_.write(name, text);
        return scene::loadScene(path_, options);
    }
    // The message of a load that must fail, with the folder's path left out.
    std::string failure(const std::string& name, const std::string& text, scene::LoadOptions options = {}) {
        // The check below is an EXPECT because an ASSERT returns without a value and cannot stand
        // in a function that returns a string. If the load succeeds after all, the test is marked
        // failed here and the caller still gets a string to compare.
        const LoadResult r = load(name, text, options);
        EXPECT_FALSE(r.ok);
        std::string m = scene::describe(r.error);
        const std::string prefix = folder_.path() + "/";
        // A message can hold the folder more than once: the mesh fault in lamp/model.sdf names
        // both that file and the shade.dae it looked for. The loop therefore erases until none is
        // found; the prefix has at least its slash, so each pass shortens the message and the loop
        // ends.
        for (std::size_t at; (at = m.find(prefix)) != std::string::npos;) m.erase(at, prefix.size());
        return m;
    }
    // A search for part of a note, so that callers can leave out the folder's path at the front
    // and wording at the end that they do not test.
    bool noted(const LoadResult& r, const std::string& text) {
        for (const std::string& n : r.notes)
            if (n.find(text) != std::string::npos) return true;
        return false;
    }

    testsupport::TempFolder folder_;
    std::string path_;
};

// Compares as many entries as `want` holds, so `got` must point to at least that many. A tolerance
// of 0 asks for equal values. The message says i - 1 because the index has already moved on when
// it is printed.
void expectNear3(const double* got, std::initializer_list<double> want, double tolerance = 1e-12) {
    int i = 0;
    for (double w : want) EXPECT_NEAR(got[i++], w, tolerance) << "entry " << i - 1;
}

// The values differ from the usual ones, gravity lying partly along y, so that a setting left at a
// default would show. The world holds no model, and such a file still loads, with an empty list of
// bodies.
TEST_F(SceneLoad, WorldPhysicsGravityAndStepAreTaken) {
    const LoadResult r =
        load("w.sdf", world("<gravity>0 -1 -3</gravity><physics name=\"p\" type=\"ode\"><max_step_size>0.004"
                            "</max_step_size><real_time_factor>0.5</real_time_factor></physics>"));
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    expectNear3(r.scene.gravity, {0, -1, -3});
    // Exact comparison works here: the text 0.004 in the file and the literal in the test round to
    // the same double.
    EXPECT_EQ(r.scene.step, 0.004);
    EXPECT_EQ(r.scene.realTimeFactor, 0.5);
    EXPECT_TRUE(r.scene.bodies.empty());
}

// <physics><ode> gives the solver (quick: iterative, world: exact), its
// iterations and the joints' ERP and CFM, each only when written; a value
// out of range is refused at its line; a built world takes them.
TEST_F(SceneLoad, OdeSolverSettingsAreTakenWhereWritten) {
    using Kind = scene::Scene::SolverKind;
    // What a file does not write is marked by a value outside the accepted range: 0 iterations,
    // and -1 for the ERP and the CFM. For those two 0 could not serve as the mark, since it is a
    // value a file may give.
    struct Case {
        const char* ode;
        Kind solver;
        int iterations;
        double erp, cfm;
    } cases[] = {
        {"", Kind::Default, 0, -1, -1},
        {"<ode><solver><type>quick</type><iters>35</iters></solver></ode>", Kind::Iterative, 35, -1, -1},
        {"<ode><solver><type>world</type></solver><constraints><cfm>1e-4</cfm><erp>0.4</erp></constraints></"
         "ode>",
         Kind::Exact, 0, 0.4, 1e-4},
        {"<ode><constraints><erp>0.9</erp></constraints></ode>", Kind::Default, 0, 0.9, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ode);
        const LoadResult r =
            load("w.sdf", world(std::string("<physics name=\"p\" type=\"ode\">") + c.ode + "</physics>" +
                                boxModel("b", "0 0 1 0 0 0", "<box><size>1 1 1</size></box>")));
        ASSERT_TRUE(r.ok) << scene::describe(r.error);
        EXPECT_EQ(r.scene.solver, c.solver);
        EXPECT_EQ(r.scene.iterations, c.iterations);
        EXPECT_EQ(r.scene.errorReduction, c.erp);
        EXPECT_EQ(r.scene.constraintMixing, c.cfm);
        EXPECT_FALSE(noted(r, "ignored")) << "no setting read is reported as ignored";
        // A new world for each case, so that a solver or an iteration count set by one case cannot
        // pass for the result of the next.
        quorel::World univers;
        std::string error;
        const auto built = scene::build(r.scene, univers, error);
        ASSERT_TRUE(built) << error;
        // A file that names no solver leaves the world on its automatic choice; quick and world
        // turn it to the iterative and the exact one.
        EXPECT_EQ(univers.solver(), c.solver == Kind::Iterative ? quorel::Solver::Iterative
                                    : c.solver == Kind::Exact   ? quorel::Solver::Exact
                                                                : quorel::Solver::Automatic);
        // The mark 0 must not reach the world as a count: the first case writes no iterations and
        // expects the library's default, the second writes 35 and expects 35.
        EXPECT_EQ(univers.iterations(), c.iterations > 0 ? c.iterations : quorel::DEFAULT_SOLVER_ITERATIONS);
    }
    const struct {
        const char* ode;
        const char* message;
    } bad[] = {
        {"<ode><solver><type>pgs</type></solver></ode>",
         "bad.sdf:4: type: solver \"pgs\" is not quick or world"},
        {"<ode><solver><iters>0</iters></solver></ode>",
         "bad.sdf:4: iters: iterations 0 are not a whole number"},
        {"<ode><constraints><erp>1.5</erp></constraints></ode>",
         "bad.sdf:4: erp: error reduction 1.5 is not from 0 to 1"},
        {"<ode><constraints><cfm>-1</cfm></constraints></ode>",
         "bad.sdf:4: cfm: constraint force mixing -1 is not"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.ode);
        const std::string m = failure(
            "bad.sdf", world(std::string("<physics name=\"p\" type=\"ode\">") + b.ode + "</physics>"));
        // Looked for as a part of the message, since the table holds beginnings in places: the
        // entry for the CFM stops at "is not", before the range is told.
        EXPECT_NE(m.find(b.message), std::string::npos) << m;
    }
}

// Versions 1.6 to 1.9 are read, and a newer one as far as what is simulated
// goes: the same world gives the same scene in each.
TEST_F(SceneLoad, EveryVersionFrom16OnGivesTheSameScene) {
    // Version 1.10 comes after 1.9. Taken as a decimal number it would be 1.1 and fall before 1.6,
    // so this entry also guards the way versions are compared.
    for (const char* version : {"1.6", "1.7", "1.8", "1.9", "1.10"}) {
        SCOPED_TRACE(version);
        const LoadResult r = load(
            "w.sdf",
            std::string("<?xml version=\"1.0\"?>\n<sdf version=\"") + version + "\">\n<world name=\"w\">\n" +
                boxModel("m", "1 2 3 0 0 0.5", "<box><size>1 2 3</size></box>") + "\n</world>\n</sdf>\n");
        ASSERT_TRUE(r.ok) << scene::describe(r.error);
        ASSERT_EQ(r.scene.bodies.size(), 1u);
        expectNear3(r.scene.bodies[0].pose.position, {1, 2, 3});
        // Rotations are quaternions with the real part first, so entry 3 is the z part. A yaw of
        // 0.5 rad gives sin(0.5 / 2), about 0.2474; half the angle is what makes it 0.25 here.
        EXPECT_NEAR(r.scene.bodies[0].pose.rotation[3], std::sin(0.25), 1e-12);
        EXPECT_EQ(r.scene.bodies[0].shapes.at(0).size[2], 3);
        EXPECT_EQ(r.scene.bodies[0].source.line, 4);
    }
}

TEST_F(SceneLoad, BoxLinkBecomesABodyWithOdesBoxInertia) {
    const LoadResult r =
        load("w.sdf", world(boxModel("m", "1 2 3 0 0 0", "<box><size>0.4 0.6 0.8</size></box>")));
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    ASSERT_EQ(r.scene.bodies.size(), 1u);
    const scene::Body& b = r.scene.bodies[0];
    EXPECT_EQ(b.name, "m::l");
    expectNear3(b.pose.position, {1, 2, 3}, 0);
    EXPECT_EQ(b.mass, 2);
    // m/12 (b^2 + c^2), ... as dMassSetBoxTotal computes them.
    EXPECT_EQ(b.inertia[0], 2 / 12.0 * (0.6 * 0.6 + 0.8 * 0.8));
    // The three moments are 2/12 times 1.0, 0.8 and 0.52, about 0.1667, 0.1333 and 0.0867. They
    // are compared for equality, so the order of operations counts: a form that is equal on paper,
    // such as dividing by 12 last, can differ in the last bit.
    EXPECT_EQ(b.inertia[1], 2 / 12.0 * (0.4 * 0.4 + 0.8 * 0.8));
    EXPECT_EQ(b.inertia[2], 2 / 12.0 * (0.4 * 0.4 + 0.6 * 0.6));
    // Entries 3 to 5 are the products of inertia, which are zero for a box about its own axes.
    for (int i = 3; i < 6; ++i) EXPECT_EQ(b.inertia[i], 0);
    ASSERT_EQ(b.shapes.size(), 1u);
    EXPECT_EQ(b.shapes[0].type, scene::ShapeType::Box);
    // A single centred box has its centre of mass at the link's origin, so moving the body's
    // origin there must leave the shape without an offset, not even one from rounding.
    EXPECT_TRUE(scene::isIdentity(b.shapes[0].pose));
    EXPECT_FALSE(b.color.given);
    EXPECT_TRUE(noted(r, "no <inertia>; inertia and centre of mass computed"));
}

TEST_F(SceneLoad, PosesChainThroughNestedModelsAndRelativeFrames) {
    // Outer model turned a quarter about z: its x is the world's y.
    const LoadResult r = load("w.sdf", world(R"(<model name="outer"><pose>1 0 0 0 0 1.5707963267948966</pose>
<model name="inner"><pose>2 0 0 0 0 0</pose>
<link name="a"><pose>0 0 1 0 0 0</pose><inertial><mass>1</mass><inertia><ixx>1</ixx><iyy>1</iyy><izz>1</izz></inertia></inertial>
<collision name="c"><pose>0.5 0 0 0 0 0</pose><geometry><sphere><radius>0.1</radius></sphere></geometry></collision></link>
<link name="b"><pose relative_to="a">0 0 1 0 0 0</pose><inertial><mass>1</mass><inertia><ixx>1</ixx><iyy>1</iyy><izz>1</izz></inertia></inertial>
<collision name="c"><geometry><cylinder><radius>0.1</radius><length>0.5</length></cylinder></geometry></collision></link>
</model></model>)"));
    // The chain for link a: the outer model stands at x = 1 and turns its x onto the world's y, so
    // the inner model's 2 along x lands at (1, 2, 0), and the link's own 1 along z gives (1, 2,
    // 1).
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    ASSERT_EQ(r.scene.bodies.size(), 2u);
    const scene::Body& a = r.scene.bodies[0];
    EXPECT_EQ(a.name, "outer::inner::a");
    // The inertial pose is the link's origin: the body is at the link.
    expectNear3(a.pose.position, {1, 2, 1});
    // The sphere lies 0.5 along the link's x, which is the world's y.
    double world[3];
    // A shape's pose is relative to its body and in the body's axes. Turning the offset (0.5, 0,
    // 0) by the body's quarter turn, without adding the body's position, gives (0, 0.5, 0). The
    // local array hides the helper of the same name for the rest of this test.
    scene::rotate(a.pose.rotation, a.shapes[0].pose.position, world);
    expectNear3(world, {0, 0.5, 0});
    const scene::Body& b = r.scene.bodies[1];
    // The pose is written relative to link a, not to the model: 1 above (1, 2, 1) is (1, 2, 2).
    // Taken from the model's origin it would come out at z = 1.
    expectNear3(b.pose.position, {1, 2, 2});
    EXPECT_EQ(b.shapes[0].type, scene::ShapeType::Cylinder);
    // A cylinder uses the first two sizes, radius then length; a box uses three.
    EXPECT_EQ(b.shapes[0].size[0], 0.1);
    EXPECT_EQ(b.shapes[0].size[1], 0.5);
}

TEST_F(SceneLoad, CentreOfMassIsTheBodysOriginAndShapesAreOffFromIt) {
    // Two equal boxes side by side along x, no inertia given: the centre is
    // between them and each is 0.5 away; the inertia about y and z gains
    // m d^2 for each half.
    const LoadResult r =
        load("w.sdf", world(R"(<model name="m"><link name="l"><inertial><mass>4</mass></inertial>
<collision name="a"><pose>0 0 0 0 0 0</pose><geometry><box><size>1 1 1</size></box></geometry></collision>
<collision name="b"><pose>1 0 0 0 0 0</pose><geometry><box><size>1 1 1</size></box></geometry></collision>
</link></model>)"));
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    const scene::Body& b = r.scene.bodies.at(0);
    // The link stands at the origin with boxes centred at x = 0 and x = 1. The body is placed at
    // their common centre, 0.5, and the shapes move by the opposite amount, so that they stay
    // where the file put them in the world.
    expectNear3(b.pose.position, {0.5, 0, 0});
    expectNear3(b.shapes[0].pose.position, {-0.5, 0, 0});
    expectNear3(b.shapes[1].pose.position, {0.5, 0, 0});
    // Each unit cube takes half the mass, 2 kg, and has 2/12 * 2 = 0.333 about its own centre,
    // together 0.667. About x the cubes are not offset. About y and z each is 0.5 away, which adds
    // 4 * 0.25 = 1 and gives 1.667.
    EXPECT_NEAR(b.inertia[0], 4 / 12.0 * 2, 1e-12);
    EXPECT_NEAR(b.inertia[1], 4 / 12.0 * 2 + 4 * 0.25, 1e-12);
    EXPECT_NEAR(b.inertia[2], 4 / 12.0 * 2 + 4 * 0.25, 1e-12);
}

TEST_F(SceneLoad, GivenInertiaAtAnOffsetIsTurnedIntoTheLinksAxes) {
    // A rod's inertia given in a frame turned a quarter about y, 0.2 along z.
    const LoadResult r = load("w.sdf", world(R"(<model name="m"><pose>0 0 1 0 0 0</pose><link name="l">
<inertial><pose>0 0 0.2 0 1.5707963267948966 0</pose><mass>3</mass><inertia><ixx>0.5</ixx><iyy>0.5</iyy><izz>0.01</izz></inertia></inertial>
<collision name="c"><geometry><box><size>1 0.1 0.1</size></box></geometry></collision></link></model>)"));
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    const scene::Body& b = r.scene.bodies.at(0);
    // The model's height of 1 and the inertial's 0.2 add up to the centre of mass at 1.2. The box
    // is at the link's origin, so seen from the body it lies 0.2 below.
    expectNear3(b.pose.position, {0, 0, 1.2});
    expectNear3(b.shapes[0].pose.position, {0, 0, -0.2});
    EXPECT_NEAR(b.inertia[0], 0.01, 1e-12);  // the rod's own axis now lies along x
    // The quarter turn about y swaps the moments about x and z and leaves y as it was. The body
    // keeps the link's axes and the tensor is turned instead; were the body turned, the shape
    // would need a rotation to match.
    EXPECT_NEAR(b.inertia[1], 0.5, 1e-12);
    EXPECT_NEAR(b.inertia[2], 0.5, 1e-12);
    EXPECT_EQ(b.mass, 3);
    // With an inertia in the file nothing is derived from the shapes, so the note about computed
    // values must be absent. The 0.5 and 0.01 do not fit the box's shape, and are taken as given.
    EXPECT_FALSE(noted(r, "computed"));
}

TEST_F(SceneLoad, StaticModelsGiveFixedShapesAndPlanes) {
    const LoadResult r =
        load("w.sdf", world(R"(<model name="ground"><static>true</static><pose>0 0 0.5 0 0 0</pose>
<link name="l"><collision name="floor"><geometry><plane><normal>0 0 1</normal><size>10 10</size></plane></geometry></collision>
<collision name="wall"><pose>3 0 0 0 0 0</pose><geometry><box><size>0.1 5 1</size></box></geometry></collision>
<visual name="v"><pose>3 0 0 0 0 0</pose><geometry><box><size>0.1 5 1</size></box></geometry><material><ambient>0 0 1 1</ambient></material></visual>
</link></model>)"));
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    // A static link has no body. Its plane and its other shapes go to separate lists, with poses
    // in the world, since there is no body for them to be relative to.
    EXPECT_TRUE(r.scene.bodies.empty());
    ASSERT_EQ(r.scene.planes.size(), 1u);
    expectNear3(r.scene.planes[0].normal, {0, 0, 1});
    // The plane is the set of points p with normal . p = d. It passes through the model's origin
    // at z = 0.5 with its normal along z, so d is 0.5. The size of 10 by 10 plays no part in the
    // values checked.
    EXPECT_NEAR(r.scene.planes[0].d, 0.5, 1e-12);
    ASSERT_EQ(r.scene.fixedShapes.size(), 1u);
    // The wall's (3, 0, 0) in the link and the model's 0.5 of height give (3, 0, 0.5).
    expectNear3(r.scene.fixedShapes[0].pose.position, {3, 0, 0.5});
    ASSERT_TRUE(r.scene.fixedShapes[0].color.given);
    EXPECT_EQ(r.scene.fixedShapes[0].color.rgb[2], 255);
    // The visual has the kind, pose and size of the wall's collision, so the two are taken as one
    // thing: the shape gets the visual's colour and nothing is left over to be drawn apart.
    EXPECT_FALSE(noted(r, "no collision twin"));
}

TEST_F(SceneLoad, ColourIsTheFirstVisualsDiffuseElseAmbient) {
    struct Case {
        const char* visuals;
        bool given;
        std::uint8_t rgb[3];
    } cases[] = {
        {"<visual name=\"v\"><geometry><box><size>1 1 1</size></box></geometry><material><ambient>1 0 0 "
         "1</ambient>"
         "<diffuse>0.2 0.4 0.6 1</diffuse></material></visual>",
         true,
         {51, 102, 153}},
        {"<visual name=\"v\"><geometry><box><size>1 1 1</size></box></geometry><material><ambient>1 0.5 0 "
         "1</ambient>"
         "</material></visual>",
         true,
         {255, 128, 0}},
        {"<visual name=\"v\"><geometry><box><size>1 1 1</size></box></geometry></visual>"
         "<visual name=\"w\"><geometry><box><size>1 1 1</size></box></geometry><material><diffuse>0 1 0 "
         "1</diffuse>"
         "</material></visual>",
         true,
         {0, 255, 0}},
        {"", false, {0, 0, 0}},
    };
    // Components from 0 to 1 are scaled by 255 and rounded: 0.2, 0.4 and 0.6 give 51, 102 and 153,
    // and 0.5 gives 127.5, which becomes 128. In the third case the first visual has no material
    // and is passed over for the second, so the colour comes from the first visual that has one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.visuals);
        const LoadResult r =
            load("w.sdf", world(std::string("<model name=\"m\"><link name=\"l\"><collision name=\"c\">") +
                                "<geometry><box><size>1 1 1</size></box></geometry></collision>" + c.visuals +
                                "</link></model>"));
        ASSERT_TRUE(r.ok) << scene::describe(r.error);
        const scene::Color& colour = r.scene.bodies.at(0).color;
        EXPECT_EQ(colour.given, c.given);
        // The condition on `given` skips the loop when no colour was read; the numbers stored then
        // carry no meaning and are not checked.
        for (int k = 0; k < 3 && c.given; ++k) EXPECT_EQ(colour.rgb[k], c.rgb[k]) << k;
    }
}

TEST_F(SceneLoad, SurfacesCarryFrictionAndBounceOnlyWhenWritten) {
    const LoadResult r = load("w.sdf", world(R"(<model name="m"><link name="l">
<collision name="a"><geometry><sphere><radius>0.1</radius></sphere></geometry>
<surface><friction><ode><mu>0.3</mu></ode></friction><bounce><restitution_coefficient>0.9</restitution_coefficient></bounce></surface></collision>
<collision name="b"><pose>0 0 1 0 0 0</pose><geometry><sphere><radius>0.1</radius></sphere></geometry></collision>
</link></model>)"));
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    const auto& shapes = r.scene.bodies.at(0).shapes;
    // Flags, and not a special number, tell that a surface was written. The second sphere has
    // none, and the build can then leave the library's own friction and bounce in place.
    EXPECT_TRUE(shapes[0].surface.hasFriction);
    EXPECT_EQ(shapes[0].surface.friction, 0.3);
    EXPECT_TRUE(shapes[0].surface.hasBounce);
    EXPECT_EQ(shapes[0].surface.bounce, 0.9);
    EXPECT_FALSE(shapes[1].surface.hasFriction);
    EXPECT_FALSE(shapes[1].surface.hasBounce);
}

TEST_F(SceneLoad, JointsGiveWorldAnchorsAxesAndLimits) {
    const LoadResult r = load("w.sdf", world(R"(<model name="fixed"><static>true</static><link name="post">
<collision name="c"><geometry><box><size>0.1 0.1 2</size></box></geometry></collision></link></model>
<model name="m"><pose>0 0 2 0 0 1.5707963267948966</pose>
<link name="a"><collision name="c"><geometry><box><size>1 0.1 0.1</size></box></geometry></collision></link>
<link name="b"><pose>1 0 0 0 0 0</pose><collision name="c"><geometry><box><size>1 0.1 0.1</size></box></geometry></collision></link>
<joint name="top" type="revolute"><parent>world</parent><child>a</child><pose>-0.5 0 0 0 0 0</pose>
<axis><xyz>0 1 0</xyz><limit><lower>-0.5</lower><upper>0.75</upper></limit><dynamics><damping>0.2</damping></dynamics></axis></joint>
<joint name="elbow" type="continuous"><parent>a</parent><child>b</child><pose>-0.5 0 0 0 0 0</pose><axis><xyz expressed_in="__model__">0 0 1</xyz></axis></joint>
<joint name="glue" type="fixed"><parent>b</parent><child>a</child></joint>
</model>)"));
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    // Bodies are numbered by their place in the scene's list. The static post has no body and
    // takes no number, so a is 0 and b is 1 although the post comes first in the file.
    ASSERT_EQ(r.scene.joints.size(), 3u);
    const scene::Joint& top = r.scene.joints[0];
    EXPECT_EQ(top.name, "m::top");
    EXPECT_EQ(top.type, scene::JointType::Hinge);
    EXPECT_EQ(top.parent, scene::WORLD);
    EXPECT_EQ(top.child, 0);
    // The model is turned a quarter about z: its x is the world's y.
    expectNear3(top.anchor, {0, -0.5, 2});
    // The joint's y axis, turned a quarter about z, points along the world's -x. Anchors and axes
    // are given in the world's frame, whatever frame the file wrote them in. The anchor is found
    // the same way: -0.5 along a's x becomes -0.5 along the world's y, at the model's height of 2.
    expectNear3(top.axis, {-1, 0, 0});
    EXPECT_TRUE(top.limited);
    EXPECT_EQ(top.lower, -0.5);
    EXPECT_EQ(top.upper, 0.75);
    EXPECT_EQ(top.damping, 0.2);
    const scene::Joint& elbow = r.scene.joints[1];
    EXPECT_EQ(elbow.parent, 0);
    EXPECT_EQ(elbow.child, 1);
    // A joint's pose is relative to its child. Link b stands at 1 along the model's x, so -0.5
    // from it is 0.5 in the model, which the quarter turn puts on the world's y. Taken from the
    // parent it would come out at -0.5.
    expectNear3(elbow.anchor, {0, 0.5, 2});
    expectNear3(elbow.axis, {0, 0, 1});
    // A continuous joint has no stops, where the revolute one above carries the two it was given.
    EXPECT_FALSE(elbow.limited);
    EXPECT_EQ(r.scene.joints[2].type, scene::JointType::Fixe);
    // The fixed joint runs from b to a, against the order of the links in the file, and the parent
    // must keep that direction: 1, not 0.
    EXPECT_EQ(r.scene.joints[2].parent, 1);
}

TEST_F(SceneLoad, AJointToAStaticLinkIsAJointToTheWorld) {
    const LoadResult r = load("w.sdf", world(R"(<model name="m">
<model name="base"><static>true</static><link name="post"><collision name="c"><geometry><box><size>0.1 0.1 2</size></box></geometry></collision></link></model>
<link name="arm"><pose>0 0 2 0 0 0</pose><collision name="c"><geometry><box><size>1 0.1 0.1</size></box></geometry></collision></link>
<joint name="j" type="revolute"><parent>base::post</parent><child>arm</child><axis><xyz>1 0 0</xyz></axis></joint>
</model>)"));
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    // The post becomes a fixed shape with no body, so there is no number the joint could name as
    // its parent. The world stands in for it, which holds the arm just as well because the post
    // cannot move. The arm, second in the file, is then body 0.
    EXPECT_EQ(r.scene.fixedShapes.size(), 1u);
    ASSERT_EQ(r.scene.joints.size(), 1u);
    EXPECT_EQ(r.scene.joints[0].parent, scene::WORLD);
    EXPECT_EQ(r.scene.joints[0].child, 0);
    EXPECT_FALSE(r.scene.joints[0].limited);  // no <limit>: libsdformat's +-1e16
}

TEST_F(SceneLoad, WhatIsNotSimulatedIsNotedAtItsLine) {
    const LoadResult r =
        load("w.sdf", world(R"(<light name="sun" type="directional"><direction>0 0 -1</direction></light>
<model name="m"><plugin name="p" filename="libp.so"/><link name="l"><sensor name="s" type="imu"/>
<collision name="c"><geometry><box><size>1 1 1</size></box></geometry></collision>
<visual name="v"><geometry><sphere><radius>0.2</radius></sphere></geometry></visual></link></model>)"));
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    EXPECT_TRUE(noted(r, "w.sdf:4: <light> \"sun\" in <world> ignored"));
    EXPECT_TRUE(noted(r, "w.sdf:5: <plugin> \"p\" in <model> ignored"));
    EXPECT_TRUE(noted(r, "w.sdf:5: <sensor> \"s\" in <link> ignored"));
    ASSERT_EQ(r.scene.bodies.size(), 1u);
    // The visual is a sphere and the collision a box, so they do not match as twins. The sphere is
    // kept with the body for drawing and adds nothing to what collides.
    ASSERT_EQ(r.scene.bodies[0].visuals.size(), 1u) << "a visual without a collision twin is drawn";
    EXPECT_EQ(r.scene.bodies[0].visuals[0].type, ShapeType::Sphere);
    EXPECT_TRUE(noted(r, "no <inertial>, mass 1 kg"));
}

TEST_F(SceneLoad, UrdfRobotStandsInAWorldWithAGroundPlane) {
    const LoadResult r = load("arm.urdf", R"(<?xml version="1.0"?>
<robot name="arm">
  <link name="world"/>
  <link name="base">
    <inertial><mass value="5"/><inertia ixx="0.1" iyy="0.1" izz="0.1" ixy="0" ixz="0" iyz="0"/></inertial>
    <collision><origin xyz="0 0 0.05"/><geometry><box size="0.4 0.4 0.1"/></geometry></collision>
    <visual><origin xyz="0 0 0.05"/><geometry><box size="0.4 0.4 0.1"/></geometry><material name="grey"><color rgba="0.5 0.5 0.5 1"/></material></visual>
  </link>
  <link name="upper">
    <inertial><origin xyz="0 0 0.25"/><mass value="1"/><inertia ixx="0.02" iyy="0.02" izz="0.001" ixy="0" ixz="0" iyz="0"/></inertial>
    <collision><origin xyz="0 0 0.25"/><geometry><cylinder radius="0.05" length="0.5"/></geometry></collision>
  </link>
  <joint name="fix" type="fixed"><parent link="world"/><child link="base"/></joint>
  <joint name="shoulder" type="revolute"><parent link="base"/><child link="upper"/><origin xyz="0 0 0.1"/>
    <axis xyz="0 1 0"/><limit lower="-1.5" upper="1.5" effort="10" velocity="1"/></joint>
</robot>
)");
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    // The robot's text holds neither a plane nor a gravity, as URDF describes a robot and not its
    // surroundings. Both come from the load, so that the robot has something to stand on and a
    // weight.
    ASSERT_EQ(r.scene.planes.size(), 1u);
    expectNear3(r.scene.planes[0].normal, {0, 0, 1});
    expectNear3(r.scene.gravity, {0, 0, -9.8});
    // Three links are written and two become bodies: the one named world stands for the world
    // itself, which is why the fixed joint of the base has the world as its parent below.
    ASSERT_EQ(r.scene.bodies.size(), 2u);
    EXPECT_EQ(r.scene.bodies[0].name, "arm::base");
    EXPECT_TRUE(r.scene.bodies[0].color.given);
    // Half grey is 0.5 * 255 = 127.5, rounded up to 128.
    EXPECT_EQ(r.scene.bodies[0].color.rgb[0], 128);
    // The shoulder puts the upper link's origin at 0.1 and the inertial lies 0.25 above it, so the
    // centre of mass is at 0.35. The anchor stays at the joint's origin, 0.1.
    expectNear3(r.scene.bodies[1].pose.position, {0, 0, 0.35});
    ASSERT_EQ(r.scene.joints.size(), 2u);
    EXPECT_EQ(r.scene.joints[0].type, scene::JointType::Fixe);
    EXPECT_EQ(r.scene.joints[0].parent, scene::WORLD);
    const scene::Joint& shoulder = r.scene.joints[1];
    expectNear3(shoulder.anchor, {0, 0, 0.1});
    expectNear3(shoulder.axis, {0, 1, 0});
    EXPECT_TRUE(shoulder.limited);
    EXPECT_EQ(shoulder.lower, -1.5);
}

// Every file here must be refused with the message given (the folder's path
// left out), and leave no scene.
TEST_F(SceneLoad, BadFilesAreRefusedWithFileLineElementAndWhatIsSupported) {
    // Shared by cases that need a valid geometry, so that the fault under test is the one the
    // loader meets and not a link without a shape.
    const std::string box = "<geometry><box><size>1 1 1</size></box></geometry>";
    // URDF links without an inertial are left out by libsdformat's reader.
    const std::string urdfInertial =
        "<inertial><mass value=\"1\"/><inertia ixx=\"1\" iyy=\"1\" izz=\"1\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/>"
        "</inertial>";
    struct Case {
        const char* what;
        std::string name;
        std::string text;
        std::string message;
        // The last case sets this limit itself; the others leave it out and get the library's
        // default.
        std::uint64_t maxBytes = scene::DEFAULT_MAX_FILE_BYTES;
    } cases[] = {
        {"not XML", "a.sdf", "hello <not xml", "a.sdf:1: not well-formed XML (XML_ERROR_PARSING_ATTRIBUTE)"},
        {"empty", "a.sdf", "", "a.sdf: not well-formed XML (XML_ERROR_EMPTY_DOCUMENT)"},
        {"not SDF", "a.sdf", "<?xml version=\"1.0\"?>\n<html><body/></html>\n",
         "a.sdf:2: root element <html> is neither <sdf> (SDF) nor <robot> (URDF)"},
        {"URDF without links", "a.urdf", "<?xml version=\"1.0\"?>\n<robot name=\"r\"/>\n",
         "a.urdf:2: robot: not a URDF robot that can be read: No link elements found in urdf file"},
        {"mesh", "a.sdf",
         world("<model name=\"m\"><link name=\"l\">\n<collision "
               "name=\"c\"><geometry><mesh><uri>x.dae</uri></mesh>"
               "</geometry></collision></link></model>"),
         "a.sdf:5: collision \"c\" of link \"m::l\": x.dae: no file x.dae"},
        {"heightmap", "a.sdf",
         world("<model name=\"m\"><static>true</static><link name=\"l\">\n<collision "
               "name=\"c\"><geometry><heightmap>"
               "<uri>h.png</uri></heightmap></geometry></collision></link></model>"),
         "a.sdf:5: collision \"c\" of link \"m::l\": geometry <heightmap> cannot be simulated here "
         "(supported: "
         "box, sphere, cylinder, capsule, plane)"},
        {"link without geometry", "a.sdf",
         world("<model name=\"m\">\n<link name=\"l\"><visual name=\"v\">" + box + "</visual></link></model>"),
         "a.sdf:5: link \"m::l\": no collision geometry: each link needs at least one <collision> "
         "(supported: "
         "box, sphere, cylinder, capsule, plane)"},
        {"negative size", "a.sdf", world(boxModel("m", "0 0 0 0 0 0", "<box><size>1 -2 1</size></box>")),
         "a.sdf:4: collision \"c\" of link \"m::l\": box size 1 -2 1: every size must be from 1e-06 to "
         "1000000 m"},
        {"zero radius", "a.sdf", world(boxModel("m", "0 0 0 0 0 0", "<sphere><radius>0</radius></sphere>")),
         "a.sdf:4: collision \"c\" of link \"m::l\": sphere radius 0: every size must be from 1e-06 to "
         "1000000 m"},
        {"zero cylinder length", "a.sdf",
         world(boxModel("m", "0 0 0 0 0 0", "<cylinder><radius>1</radius><length>0</length></cylinder>")),
         "a.sdf:4: collision \"c\" of link \"m::l\": cylinder radius and length 1 0: every size must be "
         "from 1e-06 to 1000000 m"},
        // Sizes and masses ODE cannot take (it aborts on the overflow) are
        // refused well short of them.
        {"size too large", "a.sdf", world(boxModel("m", "0 0 0 0 0 0", "<box><size>1 1e100 1</size></box>")),
         "a.sdf:4: collision \"c\" of link \"m::l\": box size 1 1e+100 1: every size must be from 1e-06 to "
         "1000000 m"},
        {"mass too large", "a.sdf",
         world("<model name=\"m\"><link name=\"l\">\n<inertial><mass>1e20</mass></inertial><collision "
               "name=\"c\">" +
               box + "</collision></link></model>"),
         "a.sdf:5: link \"m::l\": mass 1e+20 kg is more than the 1000000000 kg a moving link may have"},
        {"gravity too large", "a.sdf", world("<gravity>0 0 -1e300</gravity>"),
         "a.sdf:4: gravity: gravity 0 0 -1e+300: each component must be finite and at most "
         "1000000 m/s^2 in size"},
        {"inertia too large", "a.sdf",
         world(
             "<model name=\"m\"><link name=\"l\"><inertial><mass>1</mass>\n<inertia><ixx>1e30</ixx><iyy>1e30"
             "</iyy><izz>1e30</izz></inertia></inertial><collision name=\"c\">" +
             box + "</collision></link></model>"),
         "a.sdf:5: link \"m::l\": inertia 1e+30 1e+30 1e+30 0 0 0 (ixx iyy izz ixy ixz iyz): a moment is "
         "more "
         "than the 1e+21 kg.m^2 a moving link may have"},
        {"zero mass on a moving link", "a.sdf",
         world("<model name=\"m\"><link name=\"l\">\n<inertial><mass>0</mass></inertial><collision "
               "name=\"c\">" +
               box + "</collision></link></model>"),
         "a.sdf:5: link \"m::l\": mass 0: a moving link needs a positive mass (a static model holds links "
         "fixed "
         "in place)"},
        {"impossible inertia", "a.sdf",
         world(
             "<model name=\"m\"><link name=\"l\"><inertial><mass>1</mass>\n<inertia><ixx>1</ixx><iyy>1</iyy>"
             "<izz>3</izz></inertia></inertial><collision name=\"c\">" +
             box + "</collision></link></model>"),
         "a.sdf:5: link \"m::l\": inertia 1 1 3 0 0 0 (ixx iyy izz ixy ixz iyz) is not that of a rigid body: "
         "the "
         "moments must be positive and each no larger than the sum of the other two"},
        {"plane on a moving link", "a.sdf",
         world("<model name=\"m\"><link name=\"l\">\n<collision name=\"c\"><geometry><plane><normal>0 0 "
               "1</normal>"
               "</plane></geometry></collision></link></model>"),
         "a.sdf:5: collision \"c\" of link \"m::l\": a plane must belong to a static model (it cannot move)"},
        {"joint to a missing link", "a.sdf",
         world("<model name=\"m\"><link name=\"a\"><collision name=\"c\">" + box +
               "</collision></link>\n<joint name=\"j\" "
               "type=\"revolute\"><parent>a</parent><child>b</child><axis>"
               "<xyz>1 0 0</xyz></axis></joint></model>"),
         "a.sdf:5: joint \"m::j\": child \"b\" is not a link of model \"m\""},
        {"joint type we lack", "a.sdf",
         world("<model name=\"m\"><link name=\"a\"><collision name=\"c\">" + box +
               "</collision></link>\n<joint name=\"j\" type=\"screw\"><parent>world</parent><child>a</child>"
               "</joint></model>"),
         "a.sdf:5: joint \"m::j\": joint type \"screw\" is not supported (supported: revolute, continuous, "
         "fixed, ball, prismatic, universal, revolute2)"},
        {"URDF joint type we lack", "a.urdf",
         "<?xml version=\"1.0\"?>\n<robot name=\"r\">\n<link name=\"a\">" + urdfInertial +
             "<collision><geometry><box size=\"1 1 1\"/></geometry></collision></link>\n<link name=\"b\">" +
             urdfInertial +
             "<collision><geometry><box size=\"1 1 1\"/></geometry></collision></link>\n<joint "
             "name=\"slide\" type=\"planar\"><parent link=\"a\"/><child link=\"b\"/>"
             "<limit lower=\"0\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>\n</robot>\n",
         "a.urdf:5: joint \"r::slide\": joint type \"planar\" is not supported (supported: revolute, "
         "continuous, fixed, ball, prismatic, universal, revolute2)"},
        {"include not found", "a.sdf", world("<include><uri>model://no_such_model_here</uri></include>"),
         "a.sdf:4: include: Unable to find uri[model://no_such_model_here] (model://NAME is the folder NAME "
         "beside the file or in a folder of SDF_PATH, a relative path is taken from the file's folder; "
         "nothing "
         "is downloaded)"},
        {"limits the wrong way round", "a.sdf",
         world(
             "<model name=\"m\"><link name=\"a\"><collision name=\"c\">" + box +
             "</collision></link>\n<joint name=\"j\" type=\"revolute\"><parent>world</parent><child>a</child>"
             "<axis><xyz>1 0 0</xyz><limit><lower>1</lower><upper>-1</upper></limit></axis></joint></model>"),
         "a.sdf:5: joint \"m::j\": limits 1 -1: lower must not exceed upper"},
        // Sizes, masses and moments so small that ODE's step underflows
        // and aborts the process.
        {"sphere too small", "a.sdf",
         world(boxModel("m", "0 0 0 0 0 0", "<sphere><radius>1e-154</radius></sphere>")),
         "a.sdf:4: collision \"c\" of link \"m::l\": sphere radius 1e-154: every size must be from 1e-06 to "
         "1000000 m"},
        {"box too small", "a.sdf",
         world(boxModel("m", "0 0 0 0 0 0", "<box><size>1e-160 1e-160 1e-160</size></box>")),
         "a.sdf:4: collision \"c\" of link \"m::l\": box size 1e-160 1e-160 1e-160: every size must be from "
         "1e-06 to 1000000 m"},
        {"mass too small", "a.sdf",
         world("<model name=\"m\"><link name=\"l\">\n<inertial><mass>1e-300</mass></inertial><collision "
               "name=\"c\">" +
               box + "</collision></link></model>"),
         "a.sdf:5: link \"m::l\": mass 1e-300 kg is less than the 1e-06 kg a moving link must have"},
        {"inertia too small", "a.sdf",
         world("<model name=\"m\"><link name=\"l\"><inertial><mass>1</mass>\n<inertia><ixx>1e-200</ixx>"
               "<iyy>1e-200</iyy><izz>1e-200</izz></inertia></inertial><collision name=\"c\">" +
               box + "</collision></link></model>"),
         "a.sdf:5: link \"m::l\": inertia 1e-200 1e-200 1e-200 0 0 0 (ixx iyy izz ixy ixz iyz): a moment is "
         "less than the 1e-18 kg.m^2 a moving link must have"},
        // The parser throws on these, out of its callers' reach.
        {"empty include uri", "a.sdf", world("<include><uri></uri></include>"),
         "a.sdf:4: include: an empty <uri>: an include names a model (model://NAME) or a file in its <uri>"},
        {"include uri of spaces", "a.sdf", world("<include><uri>   </uri></include>"),
         "a.sdf:4: include: an empty <uri>: an include names a model (model://NAME) or a file in its <uri>"},
        {"include without uri", "a.sdf", world("<include><name>x</name></include>"),
         "a.sdf:4: include: no <uri>: an include names a model (model://NAME) or a file in its <uri>"},
        // Axes that give no direction, as written.
        {"axis too long", "a.sdf",
         world("<model name=\"m\"><link name=\"a\"><collision name=\"c\">" + box +
               "</collision></link>\n<joint name=\"j\" type=\"revolute\"><parent>world</parent><child>a"
               "</child><axis>\n<xyz>1e300 0 0</xyz></axis></joint></model>"),
         "a.sdf:6: joint \"m::j\": axis 1e+300 0 0: its length must be from 1e-09 to 1000000000 (it gives a "
         "direction only)"},
        {"a shape this parser does not know", "a.sdf",
         world(boxModel("m", "0 0 0 0 0 0", "<cone><radius>1</radius><length>1</length></cone>")),
         "a.sdf:4: collision \"c\" of link \"m::l\": geometry <cone> cannot be simulated here (supported: "
         "box, sphere, cylinder, capsule, plane)"},
        {"over the size limit", "a.sdf", world(boxModel("m", "0 0 0 0 0 0", "<box><size>1 1 1</size></box>")),
         "a.sdf: 263 bytes, more than the limit of 100 bytes", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene::LoadOptions options;
        options.maxBytes = c.maxBytes;
        // Compared whole, unlike the solver messages, so wording and number format count: a size
        // written 1e100 is told as 1e+100, having been read into a double first. The 263 bytes of
        // the last case are the length of what world() and boxModel() put together, and change
        // with either helper.
        EXPECT_EQ(failure(c.name, c.text, options), c.message);
    }
}

// examples/scenes/crates.sdf includes model://crate twice and parts/ball.sdf:
// each is found beside the world file, whatever the working directory holds
// (here a crate and a ball of other masses under the same names).
TEST_F(SceneLoad, IncludedModelsAreFoundBesideTheWorldFile) {
    ASSERT_EQ(mkdir(folder_.file("crate").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(folder_.file("parts").c_str(), 0700), 0);
    // A decoy: the helper gives it a mass of 2, where the example's crate weighs 4 and its ball
    // 0.5. If the working directory were searched first, the masses below would tell.
    const std::string other = boxModel("crate", "0 0 0 0 0 0", "<box><size>1 1 1</size></box>");
    folder_.write("crate/model.config",
                  "<?xml version=\"1.0\"?>\n<model><name>crate</name><sdf version=\"1.7\">model.sdf</sdf>"
                  "</model>\n");
    folder_.write("crate/model.sdf", "<?xml version=\"1.0\"?>\n<sdf version=\"1.7\">" + other + "</sdf>\n");
    folder_.write("parts/ball.sdf", "<?xml version=\"1.0\"?>\n<sdf version=\"1.7\">" + other + "</sdf>\n");
    // Given a null buffer, getcwd allocates one of the right length on Linux, which the caller
    // must free.
    char* was = getcwd(nullptr, 0);
    ASSERT_TRUE(was);
    // The working directory belongs to the whole process. It is put back straight after the load,
    // ahead of the assertions on the result, since one that fails leaves the test at once and
    // later tests would run from this folder.
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    // The scene is named by a path that must be absolute, because a relative one would now be
    // taken from the temporary folder.
    const LoadResult r = scene::loadScene(EXAMPLE_SCENES "/crates.sdf");
    EXPECT_EQ(chdir(was), 0);
    std::free(was);
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    ASSERT_EQ(r.scene.bodies.size(), 3u);
    const struct {
        const char* name;
        double mass;
        double position[3];
        const char* file;
        std::uint8_t red;
    } want[] = {{"bottom::body", 4, {0, 0, 0.25}, "/crate/model.sdf", 184},
                {"top::body", 4, {0.1, 0, 0.75}, "/crate/model.sdf", 184},
                {"ball::ball", 0.5, {0.15, 0.05, 2}, "/parts/ball.sdf", 217}};
    // The bodies come in the order of the includes. The two crates are one file read twice, told
    // apart by the name and pose given where they are included, while mass and colour stay those
    // of the file.
    for (std::size_t i = 0; i < 3; ++i) {
        const scene::Body& b = r.scene.bodies[i];
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.name, want[i].name);
        EXPECT_EQ(b.mass, want[i].mass);
        expectNear3(b.pose.position, {want[i].position[0], want[i].position[1], want[i].position[2]});
        // A body remembers the file that describes it and not the world that includes it, so a
        // later message about it can point at the text to change.
        EXPECT_EQ(b.source.file, std::string(EXAMPLE_SCENES) + want[i].file);
        EXPECT_EQ(b.source.line, 4);
        EXPECT_EQ(b.color.rgb[0], want[i].red);
    }
    EXPECT_EQ(r.scene.bodies[0].shapes.at(0).surface.friction, 0.7);
    EXPECT_EQ(r.scene.bodies[2].shapes.at(0).surface.bounce, 0.6);
}

// model://NAME is also looked for in the folders of SDF_PATH, after the
// world file's own.
TEST_F(SceneLoad, IncludedModelsAreFoundThroughSdfPath) {
    // The temporary folder holds no crate, so the search beside the world file finds nothing and
    // the model can be found through the variable alone.
    const std::string text = world("<include><uri>model://crate</uri><name>c</name></include>");
    const char* was = std::getenv("SDF_PATH");
    // The value is copied because the pointer from getenv may no longer be good once setenv has
    // changed the variable.
    const std::string saved = was ? was : "";
    // The first folder in the list does not exist, which checks that the search goes on to the
    // next one and does not stop there.
    ASSERT_EQ(setenv("SDF_PATH", ("/nonexistent:" + std::string(EXAMPLE_SCENES)).c_str(), 1), 0);
    const LoadResult found = load("w.sdf", text);
    // The same world is loaded again without the variable. That this one fails shows that the
    // first load owed its success to SDF_PATH and not to some other place.
    unsetenv("SDF_PATH");
    const LoadResult missing = load("w.sdf", text);
    // The environment is put back before the assertions, because one that fails ends the test and
    // would leave the variable changed for those after it. If it was not set at the start, it
    // stays unset.
    if (was) setenv("SDF_PATH", saved.c_str(), 1);
    ASSERT_TRUE(found.ok) << scene::describe(found.error);
    ASSERT_EQ(found.scene.bodies.size(), 1u);
    EXPECT_EQ(found.scene.bodies[0].name, "c::body");
    EXPECT_EQ(found.scene.bodies[0].mass, 4);
    EXPECT_FALSE(missing.ok);
}

// A fault in an included file is told of by that file's name and line; an
// include that is not found, by the including file's.
TEST_F(SceneLoad, FaultsOfIncludesNameTheirFileAndLine) {
    ASSERT_EQ(mkdir(folder_.file("lamp").c_str(), 0700), 0);
    folder_.write("lamp/model.config",
                  "<?xml version=\"1.0\"?>\n<model><name>lamp</name><sdf version=\"1.7\">model.sdf</sdf>"
                  "</model>\n");
    // Counted out: declaration 1, sdf 2, model 3, link 4, collision 5, which is the line the
    // message has to give. The mesh is looked for beside this file, in lamp, and not beside the
    // world that includes it.
    folder_.write("lamp/model.sdf",
                  "<?xml version=\"1.0\"?>\n<sdf version=\"1.7\">\n<model name=\"lamp\">\n" +
                      std::string("<link name=\"l\">\n<collision name=\"shade\"><geometry><mesh>"
                                  "<uri>shade.dae</uri></mesh></geometry></collision>\n</link>"
                                  "</model></sdf>\n"));
    folder_.write("notxml.sdf", "<sdf version=\"1.7\">\n<model name=\"x\">\n</sdf>\n");
    const std::string where =
        " (model://NAME is the folder NAME beside the file or in a folder of SDF_PATH, a relative path is "
        "taken from the file's folder; nothing is downloaded)";
    EXPECT_EQ(failure("a.sdf", world("<include><uri>model://lamp</uri></include>")),
              "lamp/model.sdf:5: collision \"shade\" of link \"lamp::l\": shade.dae: no file lamp/shade.dae");
    EXPECT_EQ(failure("a.sdf", world("\n<include><uri>parts/none.sdf</uri></include>")),
              "a.sdf:5: include: Unable to find uri[parts/none.sdf]" + where);
    EXPECT_EQ(failure("a.sdf", world("<include><uri>model://none</uri></include>")),
              "a.sdf:4: include: Unable to find uri[model://none]" + where);
    // A file that is not well formed is told by its own line first, then by the place that
    // included it, since both may be needed to find the way to it.
    EXPECT_EQ(failure("a.sdf", world("<include><uri>notxml.sdf</uri></include>")),
              "notxml.sdf:2: not well-formed XML (XML_ERROR_MISMATCHED_ELEMENT), included from a.sdf:4");
    // Within an included file, which the parser would leave out with a
    // line on the console.
    folder_.write("b.sdf",
                  "<?xml version=\"1.0\"?>\n<sdf version=\"1.7\">\n<model name=\"b\">\n<include><uri>"
                  "none.sdf</uri></include>\n" +
                      boxModel("c", "0 0 0 0 0 0", "<box><size>1 1 1</size></box>") + "</model></sdf>\n");
    EXPECT_EQ(failure("a.sdf", world("<include><uri>b.sdf</uri></include>")),
              "b.sdf:4: include: Unable to find uri[none.sdf]" + where);
    // The folder is there but has no model.config. This must be told apart from a name that is not
    // found, as the remedy is different.
    ASSERT_EQ(mkdir(folder_.file("empty").c_str(), 0700), 0);
    EXPECT_EQ(
        failure("a.sdf", world("<include><uri>model://empty</uri></include>")),
        "a.sdf:4: include: uri[model://empty] is the folder empty, which holds no model.config naming its "
        "file (<sdf>)");
}

// The parser would follow a cycle of includes without end, and copy a file
// in as often as it is included: both are refused before it reads them.
TEST_F(SceneLoad, IncludesThatCycleOrMultiplyBeyondTheLimitAreRefused) {
    const std::string head = "<?xml version=\"1.0\"?>\n<sdf version=\"1.7\">\n";
    const std::string link =
        "<link name=\"l\"><inertial><mass>1</mass></inertial><collision name=\"c\"><geometry><box><size>1 1 1"
        "</size></box></geometry></collision></link>";
    auto model = [&](const std::string& name, const std::string& includes) {
        return head + "<model name=\"" + name + "\">\n" + includes + link + "</model>\n</sdf>\n";
    };
    // Each include gives a name, so that the same file can be included twice in one model without
    // the two copies clashing.
    auto include = [](const std::string& uri, const std::string& name) {
        return "<include><uri>" + uri + "</uri><name>" + name + "</name></include>\n";
    };
    // The shortest cycle: the world file counts as being read from the start, so naming itself is
    // caught at its first include.
    EXPECT_EQ(failure("a.sdf", world(include("a.sdf", "x"))),
              "a.sdf:4: include: uri[a.sdf] is a.sdf, which is being read already: includes must not make a "
              "cycle");
    folder_.write("b.sdf", model("b", include("c.sdf", "c")));
    folder_.write("c.sdf", model("c", "\n" + include("b.sdf", "b")));
    EXPECT_EQ(failure("a.sdf", world(include("b.sdf", "b"))),
              "c.sdf:5: include: uri[b.sdf] is b.sdf, which is being read already: includes must not make a "
              "cycle");

    // Each level includes the next one twice: 2^40 copies of the last.
    for (int level = 0; level < 40; ++level) {
        // The files are m0 to m39, and m39 includes nothing. On disk they are forty short texts;
        // the size grows only when each include is counted, doubling from one level to the next.
        const std::string next = "m" + std::to_string(level + 1) + ".sdf";
        folder_.write("m" + std::to_string(level) + ".sdf",
                      level == 39 ? model("m", "") : model("m", include(next, "p") + include(next, "q")));
    }
    // 67108864 bytes are 64 MiB. The count has to be made without expanding the includes, as the
    // expansion is the very thing the limit guards against.
    EXPECT_EQ(
        failure("a.sdf", world(include("m0.sdf", "m"))),
        "a.sdf: with what it includes, each file counted as often as it is included, more than the limit of "
        "67108864 bytes");
    // Three levels: eight copies, which load.
    folder_.write("m37.sdf", model("m", ""));
    // With m37 rewritten to include nothing, the chain from m34 ends there, and m38 and m39 are no
    // longer reached.
    const LoadResult r = load("a.sdf", world(include("m34.sdf", "m")));
    ASSERT_TRUE(r.ok) << scene::describe(r.error);
    // Every level has a link, so the copies add up over the levels: 1 of m34, 2 of m35, 4 of m36
    // and 8 of m37 make 15.
    EXPECT_EQ(r.scene.bodies.size(), 15u);
}

// URDF robots whose masses or axes libsdformat's reader would drop or
// take wrong with a message of its own and no line ("A model must have at
// least one link."): each is refused at its line, its value as written.
TEST_F(SceneLoad, UrdfMassesAndAxesAreCheckedAsWritten) {
    const std::string inertia = "<inertia ixx=\"1\" iyy=\"1\" izz=\"1\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/>";
    const std::string collision = "<collision><geometry><box size=\"1 1 1\"/></geometry></collision>";
    auto robot = [&](const std::string& mass, const std::string& axis) {
        const std::string first = mass == "none"
                                      ? "<link name=\"a\">\n" + collision + "</link>\n"
                                      : "<link name=\"a\"><inertial>\n<mass value=\"" + mass + "\"/>" +
                                            inertia + "</inertial>" + collision + "</link>\n";
        // For "none" the second link has to lose its inertial as well: the refusal is for a robot
        // in which no link has one, and a single link with an inertial would be enough to keep the
        // robot from being empty.
        const std::string second =
            "<link name=\"b\">" +
            (mass == "none" ? std::string() : "<inertial><mass value=\"1\"/>" + inertia + "</inertial>") +
            collision + "</link>\n";
        return "<?xml version=\"1.0\"?>\n<robot name=\"r\">\n" + first + second +
               "<joint name=\"j\" type=\"revolute\"><parent link=\"a\"/><child link=\"b\"/>\n<axis xyz=\"" +
               axis + "\"/><limit lower=\"0\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>\n</robot>\n";
    };
    const std::string positive =
        "a moving link needs a positive mass (a static model holds links fixed in place)";
    const std::string direction = "its length must be from 1e-09 to 1000000000 (it gives a direction only)";
    const struct {
        std::string mass, axis, message;
    } cases[] = {
        {"nan", "1 0 0", "a.urdf:4: link \"a\": mass value \"nan\": " + positive},
        {"inf", "1 0 0", "a.urdf:4: link \"a\": mass value \"inf\": " + positive},
        {"0", "1 0 0", "a.urdf:4: link \"a\": mass value \"0\": " + positive},
        {"-2", "1 0 0", "a.urdf:4: link \"a\": mass value \"-2\": " + positive},
        {"1e-300", "1 0 0",
         "a.urdf:4: link \"a\": mass value \"1e-300\" kg is less than the 1e-06 kg a moving link must have"},
        {"1e300", "1 0 0",
         "a.urdf:4: link \"a\": mass value \"1e300\" kg is more than the 1000000000 kg a moving link may "
         "have"},
        {"heavy", "1 0 0", "a.urdf:4: link \"a\": mass value \"heavy\" is not a number"},
        {"", "1 0 0", "a.urdf:4: link \"a\": mass value \"\" is not a number"},
        {"2 kg", "1 0 0", "a.urdf:4: link \"a\": mass value \"2 kg\" is not a number"},
        {"none", "1 0 0",
         "a.urdf:3: link \"a\": no <inertial>: the robot's links without one are left out, and no link has "
         "one "
         "(give each moving link an <inertial> with a positive <mass>)"},
        {"1", "1e300 0 0", "a.urdf:7: joint \"j\": axis \"1e300 0 0\": " + direction},
        {"1", "1e-200 0 0", "a.urdf:7: joint \"j\": axis \"1e-200 0 0\": " + direction},
        {"1", "0 0 0", "a.urdf:7: joint \"j\": axis \"0 0 0\": must not be zero"},
        {"1", "1 nan 0", "a.urdf:7: joint \"j\": axis \"1 nan 0\": its components must be finite numbers"},
        {"1", "1 0", "a.urdf:7: joint \"j\": axis \"1 0\" is not three numbers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mass + " / " + c.axis);
        // The value is quoted as the file has it: 1e300 stays 1e300, where the SDF messages print
        // a number read and written again as 1e+300. Text such as "2 kg" could not be told in the
        // other way.
        EXPECT_EQ(failure("a.urdf", robot(c.mass, c.axis)), c.message);
    }
    // An axis of length 5 is accepted: it gives a direction, and its length must merely lie within
    // the range, not be 1.
    const LoadResult good = load("a.urdf", robot("2", "0 0 5"));
    ASSERT_TRUE(good.ok) << scene::describe(good.error);

    // Joints that make a cycle (the URDF reader leaks its links then).
    std::string cycle = robot("2", "0 0 1");
    cycle.insert(cycle.find("</robot>"),
                 "<joint name=\"back\" type=\"fixed\"><parent link=\"b\"/><child link=\"a\"/></joint>\n");
    EXPECT_EQ(
        failure("a.urdf", cycle),
        "a.urdf:8: joint \"back\": its child \"a\" is its parent \"b\" or above it: the joints make a cycle "
        "(a URDF robot's joints make a tree)");

    // What a robot's reading does not use is noted at its line.
    std::string mimic = robot("2", "0 0 1");
    mimic.insert(mimic.find("</joint>"), "\n<mimic joint=\"k\"/>");
    mimic.insert(mimic.find("</robot>"), "<transmission name=\"t\"/>\n");
    const LoadResult noted = load("a.urdf", mimic);
    ASSERT_TRUE(noted.ok) << scene::describe(noted.error);
    // The local result has the same name as the fixture's helper and hides it, so the helper is
    // called through this.
    EXPECT_TRUE(this->noted(noted, "a.urdf:8: <mimic> in <joint> \"j\" ignored"));
    EXPECT_TRUE(this->noted(noted, "a.urdf:9: <transmission> in <robot> \"r\" ignored"));
}

// Files that are not regular files, as the world or as what it includes,
// are refused by what they are, without blocking: a FIFO without a writer
// would hold an ordinary open for good.
TEST_F(SceneLoad, SpecialFilesAreRefusedWithoutBlocking) {
    // The special files are made under names ending in .sdf, so that a refusal must come from what
    // the file is and not from its name.
    ASSERT_EQ(mkfifo(folder_.file("pipe.sdf").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder_.file("folder.sdf").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(folder_.file("piped").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(folder_.file("piped/model.config").c_str(), 0600), 0);
    const int unixSocket = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(unixSocket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = folder_.file("socket.sdf");
    // The path field of a Unix socket address is a short array of fixed size. The strict
    // comparison leaves room for the closing null, and the copy below depends on it. A very long
    // temporary folder would stop the test here.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // Binding is what makes the socket appear as a file in the folder. The address was zeroed, so
    // the whole structure can be passed with its path ending at the first null.
    ASSERT_EQ(bind(unixSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string include = "<include><uri>pipe.sdf</uri></include>";
    const struct {
        const char* what;
        std::string path;
        std::string message;  // with the folder's path left out
    } cases[] = {
        {"a FIFO", folder_.file("pipe.sdf"), "pipe.sdf: a FIFO, not a regular file"},
        {"a directory", folder_.file("folder.sdf"), "folder.sdf: a directory, not a regular file"},
        {"a socket", socketPath, "socket.sdf: a socket, not a regular file"},
        {"a character device", "/dev/null", "/dev/null: a character device, not a regular file"},
        {"a world that includes a FIFO", folder_.write("a.sdf", world(include)),
         "a.sdf:4: include: uri[pipe.sdf] is " + folder_.file("pipe.sdf") + ", a FIFO, not a regular file"},
        {"a model whose model.config is a FIFO",
         folder_.write("b.sdf", world("<include><uri>model://piped</uri></include>")),
         "b.sdf:4: include: uri[model://piped] is the folder " + folder_.file("piped") +
             ", which holds no model.config naming its file (<sdf>)"},
    };
    // These cases go to the loader directly and not through failure(), since some paths, such as
    // /dev/null, are not files the helper could write.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LoadResult r = scene::loadScene(c.path);
        EXPECT_FALSE(r.ok);
        std::string m = scene::describe(r.error);
        const std::string prefix = folder_.path() + "/";
        // The folder is taken off the front alone. The messages about includes name a second path
        // further on, which the table expects in full.
        if (m.compare(0, prefix.size(), prefix) == 0) m.erase(0, prefix.size());
        EXPECT_EQ(m, c.message);
    }
    close(unixSocket);
}

// The memory libsdformat would take is bounded before it parses: each
// link costs about as much, counted as often as its file is included.
TEST_F(SceneLoad, WhatWouldTakeMoreMemoryThanALoadMayIsRefusedWithTheFigures) {
    const std::string link =
        "<link name=\"l\"><inertial><mass>1</mass></inertial><collision name=\"c\"><geometry><box><size>1 1 1"
        "</size></box></geometry></collision></link>";
    std::string ten;
    // The links can share one name because each is in a model of its own; the models are numbered,
    // as two of one name in a world would clash.
    for (int i = 0; i < 10; ++i) ten += "<model name=\"m" + std::to_string(i) + "\">" + link + "</model>";
    scene::LoadOptions small;
    // 20 MiB. Ten links at 2500 KiB are 25000 KiB, a little over 24.4 MiB, told as 24 in the
    // message and above the limit.
    small.maxMemory = 20ull << 20;
    EXPECT_EQ(
        failure("a.sdf", world(ten), small),
        "a.sdf: 10 links (includes counted as often as they are included), each taking about 2500 KiB as "
        "parsed: about 24 MiB, more than the 20 MiB a load may take");
    // The same text with 30 MiB allowed goes through, so the refusal above came from the limit and
    // not from something in the file.
    small.maxMemory = 30ull << 20;
    EXPECT_TRUE(load("a.sdf", world(ten), small).ok);

    // Ten levels, nine including the next twice: 512 links from a few
    // hundred bytes.
    const std::string head = "<?xml version=\"1.0\"?>\n<sdf version=\"1.7\">\n";
    for (int level = 0; level < 10; ++level) {
        const std::string next = "n" + std::to_string(level + 1) + ".sdf";
        // The link stands in the last level alone, so it is counted once for each copy of n9:
        // doubling nine times from n0 gives 2^9 = 512.
        const std::string body = level == 9 ? link
                                            : "<include><uri>" + next +
                                                  "</uri><name>p</name></include><include><uri>" + next +
                                                  "</uri><name>q</name></include>";
        folder_.write("n" + std::to_string(level) + ".sdf",
                      head + "<model name=\"m\">" + body + "</model></sdf>\n");
    }
    scene::LoadOptions gib;
    // 512 links at 2500 KiB are 1280000 KiB, or 1250 MiB, against 1024 allowed. The world file
    // itself has one include and no link, so a count that stopped at the first file would find
    // nothing to refuse.
    gib.maxMemory = 1ull << 30;
    EXPECT_EQ(
        failure("a.sdf", world("<include><uri>n0.sdf</uri></include>"), gib),
        "a.sdf: 512 links (includes counted as often as they are included), each taking about 2500 KiB as "
        "parsed: about 1250 MiB, more than the 1024 MiB a load may take");
}

TEST_F(SceneLoad, FilesThatCannotBeReadAreRefused) {
    // There is no file to write for these cases, so the loader is called directly and the messages
    // keep the folder's full path. The end of the first one is the system's own text for the
    // error.
    EXPECT_EQ(scene::describe(scene::loadScene(folder_.file("missing.sdf")).error),
              folder_.file("missing.sdf") + ": cannot be read: No such file or directory");
    // The folder exists and can be opened, so the refusal has to come from its kind and not from a
    // failure to read it.
    EXPECT_EQ(scene::describe(scene::loadScene(folder_.path()).error),
              folder_.path() + ": a directory, not a regular file");
}

}  // namespace
