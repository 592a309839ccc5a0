/*
 * Makes a loaded scene real in a simulation world: settings first, then bodies, joints, fixed
 * scenery and planes. The order matters because joints find their bodies by index in the list just
 * filled, and the index of a joint in the scene is also its index in the lists of results. The
 * BuiltScene returned owns the objects made; the other pointers it keeps only refer to them. A
 * refused time step, real-time factor or solver setting ends the build with null and an error,
 * while other refused values are reported on standard error and the build goes on.
 */
#include "build.h"

#include <quorel/records.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mass.h"

namespace scene {

namespace {

// The same `dimensions` field carries two meanings: the scale factors of a mesh, or the size of
// any other shape. Code that reads it must look at the type first.
quorel::Shape geometryOf(const Shape& s) {
    quorel::Shape f;
    f.type = s.type;
    if (s.type == ShapeType::Mesh) {
        std::copy_n(s.scale, 3, f.dimensions);
        f.mesh = s.mesh;
    } else {
        std::copy_n(s.size, 3, f.dimensions);
    }
    std::copy_n(s.pose.position, 3, f.position);
    std::copy_n(s.pose.rotation, 4, f.rotation);
    return f;
}

// The color is copied whether or not the file gave one; hasColor tells whether it counts.
std::vector<quorel::VisualShape> visualsOf(const std::vector<Shape>& shapes) {
    std::vector<quorel::VisualShape> out;
    for (const Shape& s : shapes) {
        quorel::VisualShape v;
        v.shape = geometryOf(s);
        v.hasColor = s.color.given;
        std::copy_n(s.color.rgb, 3, v.color);
        out.push_back(v);
    }
    return out;
}

// Library calls whose values the loader has checked already: a failure here
// is the loader's fault, and is said at level 1 rather than lost.
void expect(const quorel::Status& status, const char* what) {
    if (!status.ok()) std::fprintf(stderr, "quorel-serve: %s: %s\n", what, status.message().c_str());
}

// An exact comparison with (1, 0, 0, 0), the scalar part being first. The equivalent (-1, 0, 0,
// 0), or a value off by rounding, is not matched and simply goes through setRotation.
bool identityRotation(const Pose& p) {
    return p.rotation[0] == 1 && p.rotation[1] == 0 && p.rotation[2] == 0 && p.rotation[3] == 0;
}

// Makes the body of `b`, placed, colored and with its surface. The
// library's surfaces are a body's: the first shape's values that are
// written hold for all of its shapes.
std::unique_ptr<quorel::CompoundBody> makeBody(const Body& b, quorel::World& world) {
    // The collision shapes keep the order of the file; the search for a surface below depends on
    // that order too.
    std::vector<quorel::Shape> shapes;
    for (const Shape& s : b.shapes) shapes.push_back(geometryOf(s));
    const quorel::Inertia inertia{b.inertia[0], b.inertia[1], b.inertia[2],
                                  b.inertia[3], b.inertia[4], b.inertia[5]};
    // Without visuals the constructor that takes none is used, rather than one given an empty
    // list.
    auto body = b.visuals.empty() ? std::make_unique<quorel::CompoundBody>(world, shapes, b.mass, inertia)
                                  : std::make_unique<quorel::CompoundBody>(
                                        world, shapes, visualsOf(b.visuals), b.mass, inertia);
    if (!identityRotation(b.pose))
        expect(body->setRotation(quorel::Quaternion{b.pose.rotation[0], b.pose.rotation[1],
                                                    b.pose.rotation[2], b.pose.rotation[3]}),
               "a body's rotation");
    expect(body->setPosition(b.pose.position[0], b.pose.position[1], b.pose.position[2]),
           "a body's position");
    if (b.color.given) body->setColor(b.color.rgb[0], b.color.rgb[1], b.color.rgb[2]);
    // Group 0 stands for none written, and leaves the body in the library's own default group.
    if (b.collisionGroup != 0) body->setCollisionGroup(b.collisionGroup);
    // Friction and bounce are searched separately, so they may come from different shapes. With a
    // first shape that has only bounce 0.5, a second with friction 0.8 and a third with friction
    // 0.3, the body gets friction 0.8 and bounce 0.5.
    const auto friction =
        std::find_if(b.shapes.begin(), b.shapes.end(), [](const Shape& s) { return s.surface.hasFriction; });
    if (friction != b.shapes.end()) expect(body->setFriction(friction->surface.friction), "a friction");
    const auto bounce =
        std::find_if(b.shapes.begin(), b.shapes.end(), [](const Shape& s) { return s.surface.hasBounce; });
    if (bounce != b.shapes.end()) expect(body->setBounce(bounce->surface.bounce), "a bounce");
    return body;
}

// The control that carries the axis's dynamics from the file: its
// damping, friction, spring and the caps of a drive's effort and speed.
// The first axis keeps its damping in the joint's own field.
quorel::JointControl controlOf(const Joint& j, const AxisDynamics& d, int axis = 0) {
    quorel::JointControl c;
    // For axis 0 the damping in `d` is not read. Whoever passes a joint's second dynamics must
    // also pass axis 1, or the second axis gets the first one's damping.
    c.damping = axis == 0 ? j.damping : d.damping;
    c.friction = d.friction;
    c.stiffness = d.stiffness;
    c.springReference = d.springReference;
    c.effortLimit = d.effort;
    c.velocityLimit = d.velocity;
    return c;
}

// The gains of the position target that holds a joint where it was built
// (see Scene::holdJoints): stiff, and solved implicitly by the library, so
// stable for light links as for heavy ones.
constexpr double HOLD_KP = 1e4;  // N m / rad, or N / m
constexpr double HOLD_KD = 1e2;  // N m s / rad, or N s / m

quorel::JointControl heldControlOf(const Joint& j, const AxisDynamics& d) {
    // Starts from the file's dynamics, so damping, friction and spring act along with the hold;
    // the target is added on top.
    quorel::JointControl c = controlOf(j, d);
    c.positionTargeted = true;
    c.positionTarget = 0;  // the position as built
    // An error of 0.01 rad asks for 1e4 * 0.01 = 100 N m, and a speed of 1 rad/s for 100 N m
    // against it, within the effort limit.
    c.kp = HOLD_KP;
    c.kd = HOLD_KD;
    // A positive limit from the file is kept, so a joint under a greater load can still give way.
    // The negated test also sends a NaN to unbounded.
    if (!(c.effortLimit > 0)) c.effortLimit = quorel::JointControl::NONE;  // 0 written: unbounded
    return c;
}

// Whether the axis's dynamics differ from a free joint's.
bool resists(const Joint& j, const AxisDynamics& d, int axis = 0) {
    // Limits count when finite, even at 0, since infinity is what leaves an axis uncapped. The
    // spring's reference is not tested: with no stiffness it has no effect. As in controlOf,
    // `axis` must match the dynamics passed.
    return (axis == 0 ? j.damping : d.damping) > 0 || d.friction > 0 || d.stiffness > 0 ||
           std::isfinite(d.effort) || std::isfinite(d.velocity);
}

}  // namespace

// Joints are destroyed before the bodies they connect, and the scenery after both. A new kind of
// joint needs its list cleared above the bodies.
BuiltScene::~BuiltScene() {
    fixations_.clear();
    revolute2s_.clear();
    universals_.clear();
    sliders_.clear();
    balls_.clear();
    joints_.clear();
    bodies_.clear();
    fixedShapes_.clear();
    planes_.clear();
}

// Gives the world the solver settings the scene's file wrote; false with
// `error` set when the world refuses them.
static bool applySolver(const Scene& scene, quorel::World& univers, std::string& error) {
    // When the file wrote neither a solver nor a count, the world is left as the caller set it.
    // When it wrote one of them, the other is read back from the world: a count of 50 alone
    // becomes the current solver with 50 iterations.
    if (scene.solver != Scene::SolverKind::Default || scene.iterations > 0) {
        const quorel::Solver solver = scene.solver == Scene::SolverKind::Iterative ? quorel::Solver::Iterative
                                      : scene.solver == Scene::SolverKind::Exact   ? quorel::Solver::Exact
                                                                                   : univers.solver();
        const quorel::Status set =
            univers.setSolver(solver, scene.iterations > 0 ? scene.iterations : univers.iterations());
        if (!set.ok()) {
            error = "solver refused by the universe: " + set.message();
            return false;
        }
    }
    // Negative means not written, so 0 is a real value here. Unlike the solver above, a missing
    // half takes the library's default and not the world's current value: 0.5 and -1 give 0.5 with
    // DEFAULT_CONSTRAINT_MIXING.
    if (scene.errorReduction >= 0 || scene.constraintMixing >= 0) {
        const quorel::Status set = univers.setJointSoftness(
            scene.errorReduction >= 0 ? scene.errorReduction : quorel::DEFAULT_ERROR_REDUCTION,
            scene.constraintMixing >= 0 ? scene.constraintMixing : quorel::DEFAULT_CONSTRAINT_MIXING);
        if (!set.ok()) {
            error = "error reduction or constraint force mixing refused by the universe: " + set.message();
            return false;
        }
    }
    return true;
}

std::unique_ptr<BuiltScene> build(const Scene& scene, quorel::World& univers, std::string& error) {
    auto built = std::unique_ptr<BuiltScene>(new BuiltScene());
    expect(univers.setGravity(scene.gravity[0], scene.gravity[1], scene.gravity[2]), "the gravity");
    // If the step is refused the factor is not tried; the message names both values because either
    // may be the cause.
    if (!univers.setTimeStep(scene.step).ok() || !univers.setRealTimeFactor(scene.realTimeFactor).ok()) {
        error = "step " + std::to_string(scene.step) + " s or real-time factor " +
                std::to_string(scene.realTimeFactor) + " refused by the universe";
        return nullptr;
    }
    // The settings are checked before any body is made, so a refused scene leaves no objects in
    // the world, though gravity and step may already be changed.
    if (!applySolver(scene, univers, error)) return nullptr;
    // One body per entry, in order: bodies_[i] is scene.bodies[i], which the joints' indexes rely
    // on.
    for (const Body& b : scene.bodies) built->bodies_.push_back(makeBody(b, univers));
    for (const Joint& j : scene.joints) {
        // The child must be a valid body index and never WORLD; the parent may be WORLD, which
        // gives a null pointer and the constructors that take one body.
        quorel::Body& child = *built->bodies_[j.child];
        quorel::Body* parent = j.parent == WORLD ? nullptr : built->bodies_[j.parent].get();
        // Each joint gets an entry, of which only the pointer for its own type is filled below.
        // The reference is used within this pass only, as the next joint adds to the list.
        built->made_.emplace_back();
        BuiltScene::MadeJoint& made = built->made_.back();
        if (j.type == JointType::Fixe) {
            // The parent comes first here, the reverse of the hinge below; a rigid link has no
            // angle whose sign would depend on it.
            built->fixations_.push_back(parent ? std::make_unique<quorel::FixedJoint>(univers, *parent, child)
                                               : std::make_unique<quorel::FixedJoint>(univers, child));
            made.fixed = built->fixations_.back().get();
            // A null keeps hinges_ in step with scene.joints: in a scene with a fixed joint and
            // then a hinge, the hinge is at index 1 in both.
            built->hinges_.push_back(nullptr);
            continue;
        }
        if (j.type == JointType::Hinge) {
            // The child is the hinge's first body: its angle is the child's
            // relative to the parent, as the file's limits are.
            auto hinge = parent ? std::make_unique<quorel::Hinge>(univers, child, *parent)
                                : std::make_unique<quorel::Hinge>(univers, child);
            // Anchors and axes in single precision, as demo-server gives
            // them: the same scene from a file and from demo-server is served
            // the same records, byte for byte.
            expect(hinge->setAnchor(static_cast<float>(j.anchor[0]), static_cast<float>(j.anchor[1]),
                                    static_cast<float>(j.anchor[2])),
                   "a hinge's anchor");
            expect(hinge->setAxis(static_cast<float>(j.axis[0]), static_cast<float>(j.axis[1]),
                                  static_cast<float>(j.axis[2])),
                   "a hinge's axis");
            if (j.limited) expect(hinge->setLimits(j.lower, j.upper), "a hinge's limits");
            // Holding takes precedence and already includes the file's dynamics. Otherwise a
            // control is set only when something resists, so a free hinge keeps the library's
            // defaults.
            if (scene.holdJoints)
                expect(hinge->setControl(heldControlOf(j, j.first)), "a hinge's hold");
            else if (resists(j, j.first))
                expect(hinge->setControl(controlOf(j, j.first)), "a hinge's dynamics");
            // The plain pointers are taken before the move below empties `hinge`. The object
            // itself stays where it is, so they remain valid as long as joints_ owns it.
            built->hinges_.push_back(hinge.get());
            made.hinge = hinge.get();
            built->joints_.push_back(std::move(hinge));
            continue;
        }
        // Every type handled from here on is not a hinge, so the null is added once for all of
        // them; a case must not add another.
        built->hinges_.push_back(nullptr);
        switch (j.type) {
            // Only the anchor is passed on for a ball joint: it has no single axis to which limits
            // or a control could apply.
            case JointType::Ball: {
                auto ball = parent ? std::make_unique<quorel::BallJoint>(univers, child, *parent)
                                   : std::make_unique<quorel::BallJoint>(univers, child);
                expect(ball->setAnchor(j.anchor[0], j.anchor[1], j.anchor[2]), "a ball joint's anchor");
                made.ball = ball.get();
                built->balls_.push_back(std::move(ball));
                break;
            }
            // Child first, as for the hinge, so that the travel is the child's relative to the
            // parent. The values stay in double precision here.
            case JointType::Prismatic: {
                auto slider = parent ? std::make_unique<quorel::PrismaticJoint>(univers, child, *parent)
                                     : std::make_unique<quorel::PrismaticJoint>(univers, child);
                expect(slider->setAxis(j.axis[0], j.axis[1], j.axis[2]), "a prismatic joint's axis");
                expect(slider->setAnchor(j.anchor[0], j.anchor[1], j.anchor[2]),
                       "a prismatic joint's anchor");
                if (j.limited) expect(slider->setLimits(j.lower, j.upper), "a prismatic joint's limits");
                // The same choice as for a hinge, with the hold's gains now in N / m and N s / m:
                // 0.01 m off the target asks for 100 N.
                if (scene.holdJoints)
                    expect(slider->setControl(heldControlOf(j, j.first)), "a prismatic joint's hold");
                else if (resists(j, j.first))
                    expect(slider->setControl(controlOf(j, j.first)), "a prismatic joint's dynamics");
                made.prismatic = slider.get();
                built->sliders_.push_back(std::move(slider));
                break;
            }
            case JointType::Universal: {
                auto cardan = parent ? std::make_unique<quorel::UniversalJoint>(univers, child, *parent)
                                     : std::make_unique<quorel::UniversalJoint>(univers, child);
                expect(cardan->setAnchor(j.anchor[0], j.anchor[1], j.anchor[2]),
                       "a universal joint's anchor");
                expect(cardan->setAxes(j.axis[0], j.axis[1], j.axis[2], j.axis2[0], j.axis2[1], j.axis2[2]),
                       "a universal joint's axes");
                // The first axis has its limits in the joint's own fields, the second in j.second;
                // the library numbers them 0 and 1.
                if (j.limited) expect(cardan->setLimits(0, j.lower, j.upper), "a universal joint's limits");
                if (j.second.limited)
                    expect(cardan->setLimits(1, j.second.lower, j.second.upper),
                           "a universal joint's limits");
                // k selects the dynamics and also where the damping is read. With j.damping 0.2
                // and a second axis that is free in every respect, axis 0 gets a control with
                // damping 0.2 and axis 1 gets none.
                for (int k = 0; k < 2; ++k) {
                    const AxisDynamics& d = k == 0 ? j.first : j.second;
                    if (resists(j, d, k))
                        expect(cardan->setControl(k, controlOf(j, d, k)), "a universal joint's dynamics");
                }
                made.universal = cardan.get();
                built->universals_.push_back(std::move(cardan));
                break;
            }
            case JointType::Revolute2: {
                // ODE's hinge2 carries its first axis on its first body: the
                // parent (the loader refuses one to the world), with the
                // second axis on the child.
                auto wheel = std::make_unique<quorel::Revolute2Joint>(univers, *parent, child);
                expect(wheel->setAnchor(j.anchor[0], j.anchor[1], j.anchor[2]), "a revolute2 joint's anchor");
                // The order of the axes follows the order of the bodies: the first triple belongs
                // to the parent, the second to the child. Swapping either pair alone would put the
                // steering and the spin on the wrong bodies.
                expect(wheel->setAxes(j.axis[0], j.axis[1], j.axis[2], j.axis2[0], j.axis2[1], j.axis2[2]),
                       "a revolute2 joint's axes");
                if (j.limited) expect(wheel->setLimits(0, j.lower, j.upper), "a revolute2 joint's limits");
                for (int k = 0; k < 2; ++k) {
                    const AxisDynamics& d = k == 0 ? j.first : j.second;
                    // Each axis is tested by itself, with k telling resists() and controlOf()
                    // which damping to read, as for a universal joint.
                    if (resists(j, d, k))
                        expect(wheel->setControl(k, controlOf(j, d, k)), "a revolute2 joint's dynamics");
                }
                made.revolute2 = wheel.get();
                built->revolute2s_.push_back(std::move(wheel));
                break;
            }
            // Nothing is made for another type, but its empty entry in made_ and its null in
            // hinges_ are already there, so later joints keep their indexes.
            default:
                break;
        }
    }
    // The fixed scenery last, as demo-server makes its ground last.
    for (const Shape& s : scene.fixedShapes) {
        // Each of these shapes stands alone, so its own friction and bounce apply directly, with
        // no search for the first one written.
        auto shape = std::make_unique<quorel::StaticShape>(univers, geometryOf(s));
        if (s.color.given) shape->setColor(s.color.rgb[0], s.color.rgb[1], s.color.rgb[2]);
        if (s.surface.hasFriction) expect(shape->setFriction(s.surface.friction), "a friction");
        if (s.surface.hasBounce) expect(shape->setBounce(s.surface.bounce), "a bounce");
        built->fixedShapes_.push_back(std::move(shape));
    }
    for (const FixedLink& l : scene.fixedLinks) {
        std::vector<quorel::Shape> shapes;
        for (const Shape& s : l.shapes) shapes.push_back(geometryOf(s));
        // All the shapes of a link form one object, stored after the single shapes in the same
        // list. With 3 single shapes, the first link is fixedShapes_[3].
        auto shape = std::make_unique<quorel::StaticShape>(univers, shapes, visualsOf(l.visuals));
        if (l.color.given) shape->setColor(l.color.rgb[0], l.color.rgb[1], l.color.rgb[2]);
        // The object has one friction, as a body does: the first shape that wrote one decides for
        // the whole link.
        const auto friction = std::find_if(l.shapes.begin(), l.shapes.end(),
                                           [](const Shape& s) { return s.surface.hasFriction; });
        if (friction != l.shapes.end()) expect(shape->setFriction(friction->surface.friction), "a friction");
        built->fixedShapes_.push_back(std::move(shape));
    }
    for (const Plane& p : scene.planes) {
        // The normal and distance are narrowed to single precision, so 0.1 is passed as about
        // 0.100000001; comparing a plane with the file's doubles must allow for that.
        auto plane = std::make_unique<quorel::Plane>(
            univers, static_cast<float>(p.normal[0]), static_cast<float>(p.normal[1]),
            static_cast<float>(p.normal[2]), static_cast<float>(p.d));
        if (p.color.given) plane->setColor(p.color.rgb[0], p.color.rgb[1], p.color.rgb[2]);
        if (p.surface.hasFriction) expect(plane->setFriction(p.surface.friction), "a friction");
        if (p.surface.hasBounce) expect(plane->setBounce(p.surface.bounce), "a bounce");
        built->planes_.push_back(std::move(plane));
    }
    // On success `error` is left untouched, so the caller must test the returned pointer and not
    // the text.
    return built;
}

}  // namespace scene
