// A scene description built into a universe through libquorel's API.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quorel.h"
#include "scene.h"

namespace scene {

// The library objects a scene was built into. Destroying it removes them
// from their universe: joints first, then bodies, then planes.
class BuiltScene {
  public:
    ~BuiltScene();

    // Number of library objects of each kind, for tests and traces.
    std::size_t bodies() const { return bodies_.size(); }
    std::size_t joints() const { return joints_.size(); }
    std::size_t planes() const { return planes_.size(); }

  private:
    friend std::unique_ptr<BuiltScene> build(const Scene&, Univers&, std::string&);

    std::vector<std::unique_ptr<Plan>> planes_;
    std::vector<std::unique_ptr<GD_Objet>> bodies_;
    std::vector<std::unique_ptr<Charniere>> joints_;
};

// Sets the universe's gravity and step from `scene` and makes its planes,
// bodies and joints, in the order of the description. The universe must be
// stopped. Returns null, with a reason naming the element, when the library
// cannot make part of it; nothing of the scene is left in the universe then.
std::unique_ptr<BuiltScene> build(const Scene& scene, Univers& univers, std::string& error);

}  // namespace scene
