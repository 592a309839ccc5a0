// A scene as a file describes it, reduced to what the simulation knows:
// gravity and step, fixed planes and shapes, bodies made of shapes, hinges
// and fixed joints. Plain data, made by the loader and turned into a
// universe by the builder; nothing here knows the library or the parser.
#pragma once

#include <quorel/shape.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pose.h"

namespace scene {

// Where something was written: the file, its line (0 when unknown) and the
// element, as a message names it (`link "arm::base"`).
struct Source {
    std::string file;
    int line = 0;
    std::string element;
};

// The kinds of solid shape, the library's own.
using quorel::ShapeType;

// How a shape's surface meets others. Values not written in the file are
// left to the library's defaults.
struct Surface {
    bool hasFriction = false;
    double friction = 0;  // Coulomb coefficient, >= 0
    bool hasBounce = false;
    double bounce = 0;  // restitution, 0 to 1
};

// An optional color.
struct Color {
    bool given = false;
    std::uint8_t rgb[3] = {0, 0, 0};
};

// One collision geometry. size: a box's full edges; a sphere's radius in
// size[0]; a cylinder's or capsule's radius then length (along its own z; a
// capsule's length is that of its cylindrical part). pose: for a body's
// shape, relative to the body's frame; for a fixed shape, in the world.
//
// A mesh (type Mesh) has its triangles in `mesh`, in its file's frame in
// metres, and the file's <scale> in `scale`; its size is then the scaled
// mesh's bounding box, by which its mass is reckoned. A visual shape
// (Body::visuals) is drawn only; its color is its own material's.
struct Shape {
    ShapeType type = ShapeType::Box;
    double size[3] = {0, 0, 0};
    std::shared_ptr<const quorel::meshes::Mesh> mesh;
    double scale[3] = {1, 1, 1};
    Pose pose;
    Surface surface;
    Color color;
    Source source;
};

// The fixed plane normal . x = d, in the world, bodies on the side the unit
// normal points to.
struct Plane {
    double normal[3] = {0, 0, 1};
    double d = 0;
    Surface surface;
    Color color;
    Source source;
};

// A moving body. Its frame has its origin at the centre of mass and the axes
// of the link it comes from; pose is that frame in the world. inertia is the
// tensor about the centre of mass in the body's axes: xx, yy, zz, xy, xz, yz.
struct Body {
    std::string name;
    Pose pose;
    double mass = 0;
    double inertia[6] = {0, 0, 0, 0, 0, 0};
    std::vector<Shape> shapes;
    // What is drawn of it when not its shapes: its visual geometry (none:
    // drawn from its shapes).
    std::vector<Shape> visuals;
    // Bodies of one group other than 0 never collide with each other: the
    // links of one model that does not ask for self-collision.
    std::uint32_t collisionGroup = 0;
    Color color;
    Source source;
};

// A fixed link drawn from its visual geometry: its shapes collide, its
// visuals are drawn, all in the world.
struct FixedLink {
    std::vector<Shape> shapes;
    std::vector<Shape> visuals;
    Color color;
};

// Index of the world in place of a joint's parent body.
constexpr int WORLD = -1;

enum class JointType { Hinge, Fixe, Ball, Prismatic, Universal, Revolute2 };

// What resists and limits a joint's motion along one axis, as the file
// gives it (all zero, none infinite, when it gives nothing). Angles in
// radians, travel in metres; forces in N.m or N.
struct AxisDynamics {
    bool limited = false;
    double lower = 0;      // -infinity for no stop on that side
    double upper = 0;      // +infinity for no stop on that side
    double damping = 0;    // a force -damping * rate
    double friction = 0;   // Coulomb friction's largest force
    double stiffness = 0;  // a spring's force per unit from its rest
    double springReference = 0;
    double effort = std::numeric_limits<double>::infinity();    // the cap of a drive's force
    double velocity = std::numeric_limits<double>::infinity();  // the cap of a drive's speed
};

// A joint from `child` (a body index) to `parent` (a body index or WORLD).
// anchor and unit axes in the world (axis2 for a universal or revolute2
// joint). For the first axis: limits on the position of the child relative
// to the parent, zero as built (any range: stops beyond pi are held on the
// angle counted through every turn), and its dynamics (the fields below and
// the rest in `first`); `second` for the second axis.
struct Joint {
    std::string name;
    JointType type = JointType::Hinge;
    int parent = WORLD;
    int child = 0;
    double anchor[3] = {0, 0, 0};
    double axis[3] = {1, 0, 0};
    double axis2[3] = {0, 1, 0};
    bool limited = false;
    double lower = 0;
    double upper = 0;
    double damping = 0;
    AxisDynamics first;   // friction, spring, effort and velocity of the first axis
    AxisDynamics second;  // everything of the second axis
    Source source;
};

struct Scene {
    double gravity[3] = {0, 0, -9.8};
    double step = 0.001;          // seconds of simulated time a step
    double realTimeFactor = 1.0;  // simulated seconds per wall-clock second
    // The solver settings the file gives (<physics><ode>): the solver
    // (quick: the iterative one, world: the exact one), its iterations, and
    // the joints' error reduction and constraint force mixing. What the file
    // does not give keeps the world's default (iterations 0, the others
    // negative).
    enum class SolverKind { Default, Iterative, Exact } solver = SolverKind::Default;
    int iterations = 0;
    double errorReduction = -1;
    double constraintMixing = -1;
    std::vector<Plane> planes;
    std::vector<Shape> fixedShapes;
    std::vector<FixedLink> fixedLinks;  // made after fixedShapes
    std::vector<Body> bodies;
    std::vector<Joint> joints;
    // Every hinge and prismatic joint held at its position as built by a
    // position target within its effort limit (none: unbounded).
    bool holdJoints = false;
};

}  // namespace scene
