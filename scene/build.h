// A scene description built into a world through libquorel's API.
#pragma once

#include <quorel/quorel.h>

#include <memory>
#include <string>
#include <vector>

#include "scene.h"

namespace scene {

// The library objects a scene was built into. Destroying it removes them
// from their world: joints first, then bodies, then the fixed shapes and
// planes.
class BuiltScene {
  public:
    // A hinge with damping, applied before each step through the world's
    // step callback, which is removed with the scene.
    struct Damped {
        quorel::Hinge* hinge;
        quorel::Body* child;
        quorel::Body* parent;  // null for a hinge to the world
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
    quorel::CompoundBody& body(std::size_t i) const { return *bodies_.at(i); }
    quorel::Hinge* hinge(std::size_t i) const { return hinges_.at(i); }

    // The step callback the scene set on its world (joint damping), empty
    // when it set none: a program that sets a step callback of its own
    // calls this one from it to keep the damping.
    const quorel::World::StepCallback& stepCallback() const { return stepCallback_; }

  private:
    friend std::unique_ptr<BuiltScene> build(const Scene&, quorel::World&, std::string&);

    std::vector<std::unique_ptr<quorel::Plane>> planes_;
    std::vector<std::unique_ptr<quorel::StaticShape>> fixedShapes_;
    std::vector<std::unique_ptr<quorel::CompoundBody>> bodies_;
    std::vector<std::unique_ptr<quorel::Hinge>> joints_;
    std::vector<quorel::Hinge*> hinges_;  // a joint of the description each
    std::vector<std::unique_ptr<quorel::FixedJoint>> fixations_;
    std::vector<Damped> damped_;
    quorel::World* univers_ = nullptr;
    quorel::World::StepCallback stepCallback_;
};

// Sets the world's gravity, step and real-time factor from `scene` and
// makes its bodies, joints, fixed shapes and planes, in that order (the one
// demo-server makes its objects in), each kind in the order of the
// description; joint damping becomes the world's step callback. The
// world must be stopped. Returns null, with the reason, when the world
// refuses the step or the real-time factor; nothing of the scene is left in
// the world then.
std::unique_ptr<BuiltScene> build(const Scene& scene, quorel::World& univers, std::string& error);

}  // namespace scene
