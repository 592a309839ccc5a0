// A fixed joint: two bodies held together, or a body held in the world.
#pragma once

#include <cstdint>
#include <memory>

class Univers;
class UniversState;
class GD_Objet;

// Holds a body to another as they are when it is made, or in place in the
// world: neither moves relative to the other, and two bodies held together
// no longer collide with each other. It is not drawn (it has no record). Not
// copyable; destroying it lets the bodies move apart.
class Fixation {
  public:
    // Holds b fixed to a. Two bodies that are the same, or not both of
    // `univers`, make no joint (traced at level 1): valid() is then false.
    Fixation(Univers& univers, GD_Objet& a, GD_Objet& b);

    // Holds `body` fixed in the world, where it is now.
    Fixation(Univers& univers, GD_Objet& body);

    // Removes the joint; the bodies it held are woken.
    ~Fixation();

    Fixation(const Fixation&) = delete;
    Fixation& operator=(const Fixation&) = delete;

    // Whether a joint was made (false as well once the universe is gone).
    bool valid() const;

  private:
    // The state of the universe, null when no joint could be made; the
    // joint's slot there.
    std::shared_ptr<UniversState> state_;
    std::uint32_t slot_;
};
