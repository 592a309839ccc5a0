#include "build.h"

namespace scene {

namespace {

bool isIdentityRotation(const Pose& p) {
    return p.rotation[0] == 1 && p.rotation[1] == 0 && p.rotation[2] == 0 && p.rotation[3] == 0;
}

std::string where(const Source& s) {
    return s.file + (s.line > 0 ? ":" + std::to_string(s.line) : "") + ": " + s.element;
}

}  // namespace

BuiltScene::~BuiltScene() {
    joints_.clear();
    bodies_.clear();
    planes_.clear();
}

std::unique_ptr<BuiltScene> build(const Scene& scene, Univers& univers, std::string& error) {
    auto built = std::unique_ptr<BuiltScene>(new BuiltScene());
    univers.setGravity(scene.gravity[0], scene.gravity[1], scene.gravity[2]);
    if (!univers.setStep(scene.step)) {
        error = "step " + std::to_string(scene.step) + " s refused by the universe";
        return nullptr;
    }
    if (!scene.fixedShapes.empty()) {
        error = where(scene.fixedShapes[0].source) + ": fixed shapes are not supported yet";
        return nullptr;
    }
    for (const Body& b : scene.bodies) {
        if (b.shapes.size() != 1 || !isIdentity(b.shapes[0].pose) || !isIdentityRotation(b.pose) ||
            (b.shapes[0].type != ShapeType::Boite && b.shapes[0].type != ShapeType::Sphere)) {
            error = where(b.source) + ": only bodies of one box or sphere, unturned, are supported yet";
            return nullptr;
        }
        const Shape& s = b.shapes[0];
        std::unique_ptr<GD_Objet> body;
        if (s.type == ShapeType::Boite)
            body =
                std::make_unique<Boite>(univers, static_cast<float>(s.size[0]), static_cast<float>(s.size[1]),
                                        static_cast<float>(s.size[2]), static_cast<float>(b.mass));
        else
            body =
                std::make_unique<Sphere>(univers, static_cast<float>(s.size[0]), static_cast<float>(b.mass));
        body->setPosition(b.pose.position[0], b.pose.position[1], b.pose.position[2]);
        if (b.colour.given) body->setCouleur(b.colour.rgb[0], b.colour.rgb[1], b.colour.rgb[2]);
        built->bodies_.push_back(std::move(body));
    }
    for (const Joint& j : scene.joints) {
        if (j.type != JointType::Charniere || j.parent == WORLD) {
            error = where(j.source) + ": only hinges between two bodies are supported yet";
            return nullptr;
        }
        auto hinge =
            std::make_unique<Charniere>(univers, *built->bodies_[j.child], *built->bodies_[j.parent]);
        hinge->setAnchor(static_cast<float>(j.anchor[0]), static_cast<float>(j.anchor[1]),
                         static_cast<float>(j.anchor[2]));
        hinge->setAxe(static_cast<float>(j.axis[0]), static_cast<float>(j.axis[1]),
                      static_cast<float>(j.axis[2]));
        built->joints_.push_back(std::move(hinge));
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
