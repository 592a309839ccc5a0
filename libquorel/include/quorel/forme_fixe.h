// A fixed shape: part of the scenery, belonging to no body.
#pragma once

#include <quorel/forme.h>
#include <quorel/records.h>

#include <cstdint>
#include <memory>

class Univers;
class UniversState;

// A shape (box, sphere, cylinder, capsule) fixed in the world: bodies
// collide with it, it never moves, as a static model's parts or a wall.
// Served as an element of its own among the bodies, in creation order, in
// the ground's colour unless given one. Not copyable; destroying it removes
// it from its universe.
class FormeFixe {
  public:
    // The shape `forme`, its pose in the world (checked as forme.h says).
    FormeFixe(Univers& univers, const Forme& forme);

    // Removes the shape from its universe; bodies resting on it are woken.
    ~FormeFixe();

    FormeFixe(const FormeFixe&) = delete;
    FormeFixe& operator=(const FormeFixe&) = delete;

    // Gives the shape a colour of its own instead of the ground's.
    void setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // Friction and bounce of the shape's surface, as GD_Objet::setFriction()
    // and setBounce() say; ignored (traced at level 1) when out of range.
    void setFriction(double friction);
    void setBounce(double bounce);

    // The shape's element record; once the universe is gone, the one it had
    // then. Safe while the simulation runs.
    element_s record() const;

  private:
    // The state of the universe, which holds the shape's own; its slot there.
    std::shared_ptr<UniversState> state_;
    std::uint32_t slot_;
};
