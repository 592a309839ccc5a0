#include "build.h"

#include <algorithm>

namespace scene {

namespace {

std::string where(const Source& s) {
    return s.file + (s.line > 0 ? ":" + std::to_string(s.line) : "") + ": " + s.element;
}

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

}  // namespace

BuiltScene::~BuiltScene() {
    fixations_.clear();
    joints_.clear();
    bodies_.clear();
    fixedShapes_.clear();
    planes_.clear();
}

std::unique_ptr<BuiltScene> build(const Scene& scene, Univers& univers, std::string& error) {
    auto built = std::unique_ptr<BuiltScene>(new BuiltScene());
    univers.setGravity(scene.gravity[0], scene.gravity[1], scene.gravity[2]);
    if (!univers.setStep(scene.step)) {
        error = "step " + std::to_string(scene.step) + " s refused by the universe";
        return nullptr;
    }
    // Bodies, then joints, then the fixed scenery: the order demo-server
    // makes its objects in.
    for (const Body& b : scene.bodies) {
        std::vector<Forme> formes;
        for (const Shape& s : b.shapes) formes.push_back(formeOf(s));
        const Inertie inertie{b.inertia[0], b.inertia[1], b.inertia[2],
                              b.inertia[3], b.inertia[4], b.inertia[5]};
        auto body = std::make_unique<Corps>(univers, formes, b.mass, inertie);
        if (!identityRotation(b.pose)) {
            const dQuaternion q = {b.pose.rotation[0], b.pose.rotation[1], b.pose.rotation[2],
                                   b.pose.rotation[3]};
            dBodySetQuaternion(body->body, q);
        }
        body->setPosition(b.pose.position[0], b.pose.position[1], b.pose.position[2]);
        if (b.colour.given) body->setCouleur(b.colour.rgb[0], b.colour.rgb[1], b.colour.rgb[2]);
        built->bodies_.push_back(std::move(body));
    }
    for (const Joint& j : scene.joints) {
        GD_Objet& child = *built->bodies_[j.child];
        if (j.type == JointType::Fixe) {
            if (j.parent == WORLD)
                built->fixations_.push_back(std::make_unique<Fixation>(univers, child));
            else
                built->fixations_.push_back(
                    std::make_unique<Fixation>(univers, *built->bodies_[j.parent], child));
            continue;
        }
        if (j.parent == WORLD) {
            error = where(j.source) + ": hinges to the world are not supported yet";
            return nullptr;
        }
        // The child is the hinge's first body: its angle is the child's
        // relative to the parent.
        auto hinge = std::make_unique<Charniere>(univers, child, *built->bodies_[j.parent]);
        hinge->setAnchor(static_cast<float>(j.anchor[0]), static_cast<float>(j.anchor[1]),
                         static_cast<float>(j.anchor[2]));
        hinge->setAxe(static_cast<float>(j.axis[0]), static_cast<float>(j.axis[1]),
                      static_cast<float>(j.axis[2]));
        built->joints_.push_back(std::move(hinge));
    }
    for (const Shape& s : scene.fixedShapes) {
        built->fixedShapes_.push_back(std::make_unique<FormeFixe>(univers, formeOf(s)));
        if (s.colour.given)
            built->fixedShapes_.back()->setCouleur(s.colour.rgb[0], s.colour.rgb[1], s.colour.rgb[2]);
    }
    for (const Plane& p : scene.planes) {
        built->planes_.push_back(
            std::make_unique<Plan>(univers, static_cast<float>(p.normal[0]), static_cast<float>(p.normal[1]),
                                   static_cast<float>(p.normal[2]), static_cast<float>(p.d)));
        if (p.colour.given)
            built->planes_.back()->setCouleur(p.colour.rgb[0], p.colour.rgb[1], p.colour.rgb[2]);
    }
    return built;
}

}  // namespace scene
