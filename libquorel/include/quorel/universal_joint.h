// A universal joint: two bodies turning about two crossed axes (a cardan).
#pragma once

#include <quorel/export.h>
#include <quorel/joint_control.h>
#include <quorel/joint_reaction.h>
#include <quorel/status.h>

#include <cstdint>
#include <memory>
#include <string>

struct element_s;  // <quorel/records.h>
struct dxJoint;    // ODE's (ode/ode.h)
typedef struct dxJoint* dJointID;

namespace quorel {

class World;
class WorldState;
class Body;

// A universal joint (a cardan, a Hooke joint): the bodies keep one point in
// common and turn about two axes through it, at right angles: the first
// fixed in the first body, the second in the second (or the world). Twist
// about the axis at right angles to both is held: a drive shaft, a
// two-axis wrist.
// Axis 0 is the first axis, axis 1 the second; a method given another axis
// fails or returns 0. Not copyable; destroying it frees the bodies. Every
// method takes the world's lock (none from the step callback) and may be
// called at any time from any thread; once the world or a body is gone,
// changes do nothing and the record keeps the look it had then.
class QUOREL_API UniversalJoint {
  public:
    // A universal joint joining a and b, which then no longer collide with
    // each other. Two bodies that are the same, or not both of `world`,
    // make no joint (ok() is then false).
    UniversalJoint(World& world, Body& a, Body& b);

    // A universal joint joining a to the fixed world.
    UniversalJoint(World& world, Body& a);

    ~UniversalJoint();
    UniversalJoint(const UniversalJoint&) = delete;
    UniversalJoint& operator=(const UniversalJoint&) = delete;

    // Sets the shared point, in metres in world coordinates, from the
    // bodies' poses now. Fails when not finite.
    Status setAnchor(double x, double y, double z);

    // Sets both axes' directions in world coordinates (lengths do not
    // matter), from the bodies' poses now; the angles count from here.
    // Fails when either is zero or not finite, or when they are parallel.
    Status setAxes(double x1, double y1, double z1, double x2, double y2, double z2);

    // The angle about the axis, in radians, counted through every turn; its
    // rate in radians per second.
    double angle(int axis) const;
    double angleRate(int axis) const;

    // Keeps the angle about the axis between low and high radians, low <=
    // high, either infinite for no stop on that side. Stops hold within
    // -pi/2 and pi/2 of where the axes were set: beyond, ODE reads a
    // universal joint's turn as the other pair of angles that gives it (a
    // half turn about each axis and the rest), and its stops then act on
    // that pair (a stop at 4 rad on the second axis was met at about 3.75).
    // Stops there are accepted and set as asked, not refused.
    Status setLimits(int axis, double low, double high);
    void clearLimits(int axis);

    // Drives the axis towards `speed` radians per second with at most
    // `maxTorque` newton metres; 0 turns the motor off. Replaces a position
    // target.
    Status setMotor(int axis, double speed, double maxTorque);

    // What drives and resists the axis, as JointControl says. Fails,
    // changing nothing, on a value out of its range or a motor and a
    // position target together.
    Status setControl(int axis, const JointControl& control);
    JointControl control(int axis) const;

    // Whether a joint was made; error() says why not.
    bool ok() const;
    const std::string& error() const;
    // Gives the joint a colour of its own instead of the hinge colour.
    void setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // The joint's record (type TYPE_CARDAN): the world anchor as position,
    // rotation the identity, the first world axis scaled to
    // HINGE_DRAWN_LENGTH in param[0..2], the second in param[3..5].
    element_s record() const;

    // The ODE joint, or null when none could be made or the world is gone.
    dJointID joint() const;

    // The force and torque the joint applied to its bodies in the last step
    // (see JointReaction). Read under the world's lock.
    JointReaction reaction() const;

  private:
    std::shared_ptr<WorldState> state_;
    std::uint32_t slot_;
    std::string error_;  // why no joint was made
};

}  // namespace quorel
