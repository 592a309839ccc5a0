#include "build.h"

#include <algorithm>
#include <cmath>

#include "mass.h"

namespace scene {

namespace {

constexpr double PI = 3.14159265358979323846;

std::uint8_t typeOf(ShapeType t) {
    switch (t) {
        case ShapeType::Boite:
            return TYPE_BOITE;
        case ShapeType::Sphere:
            return TYPE_SPHERE;
        case ShapeType::Cylindre:
            return TYPE_CYLINDRE;
        case ShapeType::Capsule:
            return TYPE_CAPSULE;
    }
    return TYPE_BOITE;
}

Forme formeOf(const Shape& s) {
    Forme f;
    f.type = typeOf(s.type);
    std::copy_n(s.size, 3, f.dimensions);
    std::copy_n(s.pose.position, 3, f.position);
    std::copy_n(s.pose.rotation, 4, f.rotation);
    return f;
}

bool identityRotation(const Pose& p) {
    return p.rotation[0] == 1 && p.rotation[1] == 0 && p.rotation[2] == 0 && p.rotation[3] == 0;
}

// Makes the body of `b`, placed, coloured and with its surface. The
// library's surfaces are a body's: the first shape's values that are
// written hold for all of its shapes.
std::unique_ptr<Corps> makeBody(const Body& b, Univers& univers) {
    std::vector<Forme> formes;
    for (const Shape& s : b.shapes) formes.push_back(formeOf(s));
    const Inertie inertie{b.inertia[0], b.inertia[1], b.inertia[2], b.inertia[3], b.inertia[4], b.inertia[5]};
    auto body = std::make_unique<Corps>(univers, formes, b.mass, inertie);
    if (!identityRotation(b.pose))
        body->setRotation(
            Quaternion{b.pose.rotation[0], b.pose.rotation[1], b.pose.rotation[2], b.pose.rotation[3]});
    body->setPosition(b.pose.position[0], b.pose.position[1], b.pose.position[2]);
    if (b.colour.given) body->setCouleur(b.colour.rgb[0], b.colour.rgb[1], b.colour.rgb[2]);
    const auto friction =
        std::find_if(b.shapes.begin(), b.shapes.end(), [](const Shape& s) { return s.surface.hasFriction; });
    if (friction != b.shapes.end()) body->setFriction(friction->surface.friction);
    const auto bounce =
        std::find_if(b.shapes.begin(), b.shapes.end(), [](const Shape& s) { return s.surface.hasBounce; });
    if (bounce != b.shapes.end()) body->setBounce(bounce->surface.bounce);
    return body;
}

}  // namespace

BuiltScene::~BuiltScene() {
    if (univers_) univers_->setStepCallback({});
    fixations_.clear();
    joints_.clear();
    bodies_.clear();
    fixedShapes_.clear();
    planes_.clear();
}

std::unique_ptr<BuiltScene> build(const Scene& scene, Univers& univers, std::string& error) {
    auto built = std::unique_ptr<BuiltScene>(new BuiltScene());
    univers.setGravity(scene.gravity[0], scene.gravity[1], scene.gravity[2]);
    if (!univers.setStep(scene.step) || !univers.setRealTimeFactor(scene.realTimeFactor)) {
        error = "step " + std::to_string(scene.step) + " s or real-time factor " +
                std::to_string(scene.realTimeFactor) + " refused by the universe";
        return nullptr;
    }
    for (const Body& b : scene.bodies) built->bodies_.push_back(makeBody(b, univers));
    for (const Joint& j : scene.joints) {
        GD_Objet& child = *built->bodies_[j.child];
        GD_Objet* parent = j.parent == WORLD ? nullptr : built->bodies_[j.parent].get();
        if (j.type == JointType::Fixe) {
            built->fixations_.push_back(parent ? std::make_unique<Fixation>(univers, *parent, child)
                                               : std::make_unique<Fixation>(univers, child));
            built->hinges_.push_back(nullptr);
            continue;
        }
        // The child is the hinge's first body: its angle is the child's
        // relative to the parent, as the file's limits are.
        auto hinge = parent ? std::make_unique<Charniere>(univers, child, *parent)
                            : std::make_unique<Charniere>(univers, child);
        hinge->setAnchor(static_cast<float>(j.anchor[0]), static_cast<float>(j.anchor[1]),
                         static_cast<float>(j.anchor[2]));
        hinge->setAxe(static_cast<float>(j.axis[0]), static_cast<float>(j.axis[1]),
                      static_cast<float>(j.axis[2]));
        if (j.limited)
            hinge->setLimits(std::isfinite(j.lower) ? j.lower : -PI, std::isfinite(j.upper) ? j.upper : PI);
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
        univers.setStepCallback([damped = built->damped_](Univers& u) {
            const double h = u.step();
            for (const BuiltScene::Damped& d : damped) {
                const double rate = d.hinge->angleRate();
                const element_s r = d.hinge->record();
                const double* a = r.param + 3;
                const double length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
                if (!(length > 0)) continue;
                const double c = d.damping / (1 + d.damping * h * d.inverseInertia);
                const double k = -c * rate / length;
                d.child->addTorque(k * a[0], k * a[1], k * a[2]);
                if (d.parent) d.parent->addTorque(-k * a[0], -k * a[1], -k * a[2]);
            }
        });
    }
    // The fixed scenery last, as demo-server makes its ground last.
    for (const Shape& s : scene.fixedShapes) {
        auto shape = std::make_unique<FormeFixe>(univers, formeOf(s));
        if (s.colour.given) shape->setCouleur(s.colour.rgb[0], s.colour.rgb[1], s.colour.rgb[2]);
        if (s.surface.hasFriction) shape->setFriction(s.surface.friction);
        if (s.surface.hasBounce) shape->setBounce(s.surface.bounce);
        built->fixedShapes_.push_back(std::move(shape));
    }
    for (const Plane& p : scene.planes) {
        auto plane =
            std::make_unique<Plan>(univers, static_cast<float>(p.normal[0]), static_cast<float>(p.normal[1]),
                                   static_cast<float>(p.normal[2]), static_cast<float>(p.d));
        if (p.colour.given) plane->setCouleur(p.colour.rgb[0], p.colour.rgb[1], p.colour.rgb[2]);
        if (p.surface.hasFriction) plane->setFriction(p.surface.friction);
        if (p.surface.hasBounce) plane->setBounce(p.surface.bounce);
        built->planes_.push_back(std::move(plane));
    }
    return built;
}

}  // namespace scene
