// A hinge joint between two bodies.
#pragma once

#include <ode/ode.h>
#include <quorel/records.h>

#include <cstddef>
#include <cstdint>

class Univers;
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
    dJointID joint() const { return joint_; }

  private:
    friend class Univers;
    friend class SnapshotBuilder;

    // record(), with the universe's lock held (when there is a universe).
    element_s recordLocked() const;
    // The anchor and axis of the record as ODE tells them now.
    void liveParams(double out[6]) const;
    // Keeps the current anchor and axis for good; called under the universe's
    // lock before a body of the hinge or the world is destroyed, since ODE
    // then no longer knows where the joint is.
    void freezeLocked();

    Univers* univers_ = nullptr;
    std::size_t index_ = 0;  // in the universe's list of joints
    GD_Objet* a_ = nullptr;
    GD_Objet* b_ = nullptr;
    dJointID joint_ = nullptr;
    std::uint8_t couleur_[3];
    bool dirty_ = true;
    bool frozen_ = false;
    double frozenParams_[6] = {0, 0, 0, 0, 0, 0};
};
