// A scene description built into a universe through libquorel's API.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quorel.h"
#include "scene.h"

namespace scene {

// The library objects a scene was built into. Destroying it removes them
// from their universe: joints first, then bodies, then the fixed shapes and
// planes.
class BuiltScene {
  public:
    // A hinge with damping, applied before each step through the universe's
    // step callback, which is removed with the scene.
    struct Damped {
        Charniere* hinge;
        GD_Objet* child;
        GD_Objet* parent;  // null for a hinge to the world
        double damping;
        // The most angular acceleration a unit torque between the two can
        // give about any axis: the sum of their inverse smallest moments.
        double inverseInertia;
    };

    ~BuiltScene();

    // Number of library objects of each kind, for tests and traces.
    std::size_t bodies() const { return bodies_.size(); }
    std::size_t joints() const { return joints_.size() + fixations_.size(); }
    std::size_t planes() const { return planes_.size(); }
    std::size_t fixedShapes() const { return fixedShapes_.size(); }

    // The body made of the description's body i, and the hinge made of its
    // joint i when that is a hinge (null for a fixed joint).
    Corps& body(std::size_t i) const { return *bodies_.at(i); }
    Charniere* hinge(std::size_t i) const { return hinges_.at(i); }

  private:
    friend std::unique_ptr<BuiltScene> build(const Scene&, Univers&, std::string&);

    std::vector<std::unique_ptr<Plan>> planes_;
    std::vector<std::unique_ptr<FormeFixe>> fixedShapes_;
    std::vector<std::unique_ptr<Corps>> bodies_;
    std::vector<std::unique_ptr<Charniere>> joints_;
    std::vector<Charniere*> hinges_;  // a joint of the description each
    std::vector<std::unique_ptr<Fixation>> fixations_;
    std::vector<Damped> damped_;
    Univers* univers_ = nullptr;
};

// Sets the universe's gravity, step and real-time factor from `scene` and
// makes its bodies, joints, fixed shapes and planes, in that order (the one
// demo-server makes its objects in), each kind in the order of the
// description; joint damping becomes the universe's step callback. The
// universe must be stopped. Returns null, with the reason, when the universe
// refuses the step or the real-time factor; nothing of the scene is left in
// the universe then.
std::unique_ptr<BuiltScene> build(const Scene& scene, Univers& univers, std::string& error);

}  // namespace scene
