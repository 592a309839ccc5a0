// A hinge joint between two bodies.
#pragma once

#include <ode/ode.h>
#include <quorel/records.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class Univers;
class UniversState;
class GD_Objet;

// Length of the axis segment a hinge record asks the viewer to draw.
constexpr double HINGE_DRAWN_LENGTH = 0.5;

// A hinge: two bodies turning about one shared axis through one shared
// point. Not copyable; destroying it frees the bodies from each other.
class Charniere {
  public:
    // A hinge joining a and b, which then no longer collide with each other.
    // Two bodies that are the same, or not both of `univers`, make no joint
    // (traced at level 1); such a hinge is not served.
    Charniere(Univers& univers, GD_Objet& a, GD_Objet& b);

    // Removes the joint; the bodies move freely again.
    ~Charniere();

    Charniere(const Charniere&) = delete;
    Charniere& operator=(const Charniere&) = delete;

    // Sets the anchor point, in world coordinates. Ignored when not finite.
    void setAnchor(float x, float y, float z);

    // Sets the axis, in world coordinates. Ignored when not finite or zero.
    void setAxe(float x, float y, float z);

    // Gives the hinge a colour of its own instead of the hinge colour.
    void setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // The hinge's record: position zero, rotation the identity, the world
    // anchor in param[0..2] and the world axis scaled to HINGE_DRAWN_LENGTH
    // in param[3..5]. Once one of its bodies or the universe is gone, the
    // anchor and axis it had at that moment; zero when no joint could be
    // made. Safe while the simulation runs: read under the universe's lock.
    element_s record() const;

    // The ODE joint, or null when none could be made or the universe is gone.
    dJointID joint() const;

  private:
    // The state of the universe, which holds the hinge's own (null when no
    // joint could be made); the hinge's slot there.
    std::shared_ptr<UniversState> state_;
    std::uint32_t slot_;
};
