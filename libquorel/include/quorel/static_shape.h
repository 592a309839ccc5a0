// A fixed shape: part of the scenery, belonging to no body.
#pragma once

#include <quorel/export.h>
#include <quorel/shape.h>
#include <quorel/status.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct element_s;  // <quorel/records.h>

namespace quorel {

class World;
class WorldState;

// A shape (box, sphere, cylinder, capsule) fixed in the world: bodies
// collide with it, it never moves, as a static model's parts or a wall.
// Served as an element of its own among the bodies, in creation order, in
// the ground's colour unless given one. Not copyable; destroying it removes
// it from its world.
class QUOREL_API StaticShape {
  public:
    // The shape `shape`, its pose in the world (checked as shape.h says:
    // what was taken otherwise makes ok() false, and error() names it).
    StaticShape(World& world, const Shape& shape);

    // Scenery that collides as the shapes `shapes` and is drawn as the
    // shapes `visuals` (each in its own colour or else the ground's; they
    // collide with nothing), all at their poses in the world: its records
    // are those of `visuals`, in their order. Without visuals, drawn from
    // `shapes` (a record each); with neither, one box of edge 1 (reported).
    // A mesh among `shapes` collides as a triangle mesh (see shape.h).
    StaticShape(World& world, const std::vector<Shape>& shapes, const std::vector<VisualShape>& visuals);

    // Removes the shape from its world; bodies resting on it are woken.
    ~StaticShape();

    StaticShape(const StaticShape&) = delete;
    StaticShape& operator=(const StaticShape&) = delete;

    // Whether the shape was made as asked; error() says what was not.
    bool ok() const;
    const std::string& error() const;

    // Gives the shape a colour of its own instead of the ground's.
    void setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // Friction and bounce of the shape's surface, as Body::setFriction()
    // and setBounce() say; fail, changing nothing, when out of range.
    Status setFriction(double friction);
    Status setBounce(double bounce);

    // The shape's element record; once the world is gone, the one it had
    // then. Safe while the simulation runs.
    element_s record() const;

    // The name of release 0.2, for one more release.
    [[deprecated("use setColor")]] void setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        setColor(r, g, b);
    }

  private:
    // The state of the world, which holds the shape's own; its slot there.
    std::shared_ptr<WorldState> state_;
    std::uint32_t slot_;
    std::string error_;  // what was not as asked
};

}  // namespace quorel
