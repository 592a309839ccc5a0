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
    ~BuiltScene();

    // Number of library objects of each kind, for tests and traces.
    std::size_t bodies() const { return bodies_.size(); }
    std::size_t joints() const {
        return joints_.size() + fixations_.size() + balls_.size() + sliders_.size() + universals_.size() +
               revolute2s_.size();
    }
    std::size_t planes() const { return planes_.size(); }
    std::size_t fixedShapes() const { return fixedShapes_.size(); }

    // The body made of the description's body i, and the hinge made of its
    // joint i when that is a hinge (null for any other joint).
    quorel::CompoundBody& body(std::size_t i) const { return *bodies_.at(i); }
    quorel::Hinge* hinge(std::size_t i) const { return hinges_.at(i); }

    // The library joint made of the description's joint i, of its type
    // (FixedJoint for Fixe, ...): a pointer of the type the description
    // says, the others null; every one null when it was not made.
    struct MadeJoint {
        quorel::Hinge* hinge = nullptr;
        quorel::FixedJoint* fixed = nullptr;
        quorel::BallJoint* ball = nullptr;
        quorel::PrismaticJoint* prismatic = nullptr;
        quorel::UniversalJoint* universal = nullptr;
        quorel::Revolute2Joint* revolute2 = nullptr;
    };
    const MadeJoint& joint(std::size_t i) const { return made_.at(i); }

  private:
    friend std::unique_ptr<BuiltScene> build(const Scene&, quorel::World&, std::string&);

    std::vector<std::unique_ptr<quorel::Plane>> planes_;
    std::vector<std::unique_ptr<quorel::StaticShape>> fixedShapes_;
    std::vector<std::unique_ptr<quorel::CompoundBody>> bodies_;
    std::vector<std::unique_ptr<quorel::Hinge>> joints_;
    std::vector<quorel::Hinge*> hinges_;  // a joint of the description each
    std::vector<MadeJoint> made_;         // a joint of the description each
    std::vector<std::unique_ptr<quorel::FixedJoint>> fixations_;
    std::vector<std::unique_ptr<quorel::BallJoint>> balls_;
    std::vector<std::unique_ptr<quorel::PrismaticJoint>> sliders_;
    std::vector<std::unique_ptr<quorel::UniversalJoint>> universals_;
    std::vector<std::unique_ptr<quorel::Revolute2Joint>> revolute2s_;
};

// Sets the world's gravity, step and real-time factor from `scene` and
// makes its bodies, joints, fixed shapes and planes, in that order (the one
// demo-server makes its objects in), each kind in the order of the
// description; each joint's damping, friction, spring and the caps of its
// drives become its own control. The world must be stopped. Returns null, with the reason, when the world
// refuses the step or the real-time factor; nothing of the scene is left in
// the world then.
std::unique_ptr<BuiltScene> build(const Scene& scene, quorel::World& univers, std::string& error);

}  // namespace scene
