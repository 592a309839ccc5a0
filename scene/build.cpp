#include "build.h"

#include <quorel/records.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mass.h"

namespace scene {

namespace {

constexpr double PI = 3.14159265358979323846;

quorel::Shape geometryOf(const Shape& s) {
    quorel::Shape f;
    f.type = s.type;
    std::copy_n(s.size, 3, f.dimensions);
    std::copy_n(s.pose.position, 3, f.position);
    std::copy_n(s.pose.rotation, 4, f.rotation);
    return f;
}

// Library calls whose values the loader has checked already: a failure here
// is the loader's fault, and is said at level 1 rather than lost.
void expect(const quorel::Status& status, const char* what) {
    if (!status.ok()) std::fprintf(stderr, "quorel-serve: %s: %s\n", what, status.message().c_str());
}

bool identityRotation(const Pose& p) {
    return p.rotation[0] == 1 && p.rotation[1] == 0 && p.rotation[2] == 0 && p.rotation[3] == 0;
}

// Makes the body of `b`, placed, colored and with its surface. The
// library's surfaces are a body's: the first shape's values that are
// written hold for all of its shapes.
std::unique_ptr<quorel::CompoundBody> makeBody(const Body& b, quorel::World& world) {
    std::vector<quorel::Shape> shapes;
    for (const Shape& s : b.shapes) shapes.push_back(geometryOf(s));
    const quorel::Inertia inertia{b.inertia[0], b.inertia[1], b.inertia[2],
                                  b.inertia[3], b.inertia[4], b.inertia[5]};
    auto body = std::make_unique<quorel::CompoundBody>(world, shapes, b.mass, inertia);
    if (!identityRotation(b.pose))
        expect(body->setRotation(quorel::Quaternion{b.pose.rotation[0], b.pose.rotation[1],
                                                    b.pose.rotation[2], b.pose.rotation[3]}),
               "a body's rotation");
    expect(body->setPosition(b.pose.position[0], b.pose.position[1], b.pose.position[2]),
           "a body's position");
    if (b.color.given) body->setColor(b.color.rgb[0], b.color.rgb[1], b.color.rgb[2]);
    const auto friction =
        std::find_if(b.shapes.begin(), b.shapes.end(), [](const Shape& s) { return s.surface.hasFriction; });
    if (friction != b.shapes.end()) expect(body->setFriction(friction->surface.friction), "a friction");
    const auto bounce =
        std::find_if(b.shapes.begin(), b.shapes.end(), [](const Shape& s) { return s.surface.hasBounce; });
    if (bounce != b.shapes.end()) expect(body->setBounce(bounce->surface.bounce), "a bounce");
    return body;
}

}  // namespace

BuiltScene::~BuiltScene() {
    if (univers_) univers_->onStep({});
    fixations_.clear();
    joints_.clear();
    bodies_.clear();
    fixedShapes_.clear();
    planes_.clear();
}

std::unique_ptr<BuiltScene> build(const Scene& scene, quorel::World& univers, std::string& error) {
    auto built = std::unique_ptr<BuiltScene>(new BuiltScene());
    expect(univers.setGravity(scene.gravity[0], scene.gravity[1], scene.gravity[2]), "the gravity");
    if (!univers.setTimeStep(scene.step).ok() || !univers.setRealTimeFactor(scene.realTimeFactor).ok()) {
        error = "step " + std::to_string(scene.step) + " s or real-time factor " +
                std::to_string(scene.realTimeFactor) + " refused by the universe";
        return nullptr;
    }
    for (const Body& b : scene.bodies) built->bodies_.push_back(makeBody(b, univers));
    for (const Joint& j : scene.joints) {
        quorel::Body& child = *built->bodies_[j.child];
        quorel::Body* parent = j.parent == WORLD ? nullptr : built->bodies_[j.parent].get();
        if (j.type == JointType::Fixe) {
            built->fixations_.push_back(parent ? std::make_unique<quorel::FixedJoint>(univers, *parent, child)
                                               : std::make_unique<quorel::FixedJoint>(univers, child));
            built->hinges_.push_back(nullptr);
            continue;
        }
        // The child is the hinge's first body: its angle is the child's
        // relative to the parent, as the file's limits are.
        auto hinge = parent ? std::make_unique<quorel::Hinge>(univers, child, *parent)
                            : std::make_unique<quorel::Hinge>(univers, child);
        // Anchors and axes in single precision, as demo-server gives them:
        // the same scene from a file and from demo-server is served the same
        // records, byte for byte.
        expect(hinge->setAnchor(static_cast<float>(j.anchor[0]), static_cast<float>(j.anchor[1]),
                                static_cast<float>(j.anchor[2])),
               "a hinge's anchor");
        expect(hinge->setAxis(static_cast<float>(j.axis[0]), static_cast<float>(j.axis[1]),
                              static_cast<float>(j.axis[2])),
               "a hinge's axis");
        if (j.limited)
            expect(hinge->setLimits(std::isfinite(j.lower) ? j.lower : -PI,
                                    std::isfinite(j.upper) ? j.upper : PI),
                   "a hinge's limits");
        if (j.damping > 0) {
            double inverse = 0;
            for (int end : {j.child, j.parent})
                if (end != WORLD) inverse += 1 / smallestMoment(scene.bodies[end].inertia);
            built->damped_.push_back(BuiltScene::Damped{hinge.get(), &child, parent, j.damping, inverse});
        }
        built->hinges_.push_back(hinge.get());
        built->joints_.push_back(std::move(hinge));
    }
    if (!built->damped_.empty()) {
        // Joint damping: a torque -c' w about the axis on the child, and its
        // reaction on the parent, before each step, with c' = c / (1 + c h s)
        // for a step h and s the most the torque can accelerate the two: the
        // implicit step of dw/dt = -c s w, which slows the rate and never
        // turns it over however large c h s is (the explicit -c w grows it
        // without bound once c h s > 2, until ODE aborts), and -c w when
        // c h s is small.
        built->univers_ = &univers;
        built->stepCallback_ = [damped = built->damped_](quorel::World& u) {
            const double h = u.timeStep();
            for (const BuiltScene::Damped& d : damped) {
                const double rate = d.hinge->angleRate();
                const element_s r = d.hinge->record();
                const double* a = r.param + 3;
                const double length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
                if (!(length > 0)) continue;
                const double c = d.damping / (1 + d.damping * h * d.inverseInertia);
                const double k = -c * rate / length;
                (void)d.child->addTorque(k * a[0], k * a[1], k * a[2]);  // finite: k and a are
                if (d.parent) (void)d.parent->addTorque(-k * a[0], -k * a[1], -k * a[2]);
            }
        };
        univers.onStep(built->stepCallback_);
    }
    // The fixed scenery last, as demo-server makes its ground last.
    for (const Shape& s : scene.fixedShapes) {
        auto shape = std::make_unique<quorel::StaticShape>(univers, geometryOf(s));
        if (s.color.given) shape->setColor(s.color.rgb[0], s.color.rgb[1], s.color.rgb[2]);
        if (s.surface.hasFriction) expect(shape->setFriction(s.surface.friction), "a friction");
        if (s.surface.hasBounce) expect(shape->setBounce(s.surface.bounce), "a bounce");
        built->fixedShapes_.push_back(std::move(shape));
    }
    for (const Plane& p : scene.planes) {
        auto plane = std::make_unique<quorel::Plane>(
            univers, static_cast<float>(p.normal[0]), static_cast<float>(p.normal[1]),
            static_cast<float>(p.normal[2]), static_cast<float>(p.d));
        if (p.color.given) plane->setColor(p.color.rgb[0], p.color.rgb[1], p.color.rgb[2]);
        if (p.surface.hasFriction) expect(plane->setFriction(p.surface.friction), "a friction");
        if (p.surface.hasBounce) expect(plane->setBounce(p.surface.bounce), "a bounce");
        built->planes_.push_back(std::move(plane));
    }
    return built;
}

}  // namespace scene
