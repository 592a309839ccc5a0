// A revolute2 joint (ODE's hinge2): a steered, turning wheel's two axes.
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

// A revolute2 joint, ODE's hinge2: the bodies keep one point in common;
// the first axis is fixed in the first body (a car's steering axis, in the
// chassis), the second in the second body (the wheel's axle), and the second
// body turns about both. The two axes must not be parallel.
// Axis 0 is the first axis, axis 1 the second; a method given another axis
// fails or returns 0. Not copyable; destroying it frees the bodies. Every
// method takes the world's lock (none from the step callback) and may be
// called at any time from any thread; once the world or a body is gone,
// changes do nothing and the record keeps the look it had then.
class QUOREL_API Revolute2Joint {
  public:
    // A revolute2 joint joining a and b, which then no longer collide with
    // each other. Two bodies that are the same, or not both of `world`,
    // make no joint (ok() is then false).
    Revolute2Joint(World& world, Body& a, Body& b);

    // Makes no joint (ok() is then false, error() says why): ODE's hinge2
    // has none to the fixed world. Join a to a body held by a FixedJoint
    // instead.
    Revolute2Joint(World& world, Body& a);

    ~Revolute2Joint();
    Revolute2Joint(const Revolute2Joint&) = delete;
    Revolute2Joint& operator=(const Revolute2Joint&) = delete;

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

    // Keeps the angle about the first axis (axis 0) between low and high
    // radians, low <= high, any range (beyond -pi and pi too, on the angle
    // counted through every turn), either infinite for no stop on that side.
    // ODE's hinge2 has no stops on its second axis: axis 1 is refused.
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

    // The joint's record (type TYPE_CHARNIERE2): the world anchor as position,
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
