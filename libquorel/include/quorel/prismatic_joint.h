// A prismatic joint (a slider): two bodies sliding along one shared axis.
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

// A prismatic joint: the first body slides, without turning, along an axis
// relative to the second (or to the world): a gripper's finger, a linear
// stage, a piston. Not copyable; destroying it frees the bodies. Every
// method takes the world's lock (none from the step callback) and may be
// called at any time from any thread; once the world or a body is gone,
// changes do nothing and the record keeps the look it had then.
class QUOREL_API PrismaticJoint {
  public:
    // A slider joining a and b, which then no longer collide with each
    // other. Two bodies that are the same, or not both of `world`, make no
    // joint (ok() is then false).
    PrismaticJoint(World& world, Body& a, Body& b);

    // A slider holding a on an axis fixed in the world.
    PrismaticJoint(World& world, Body& a);

    ~PrismaticJoint();
    PrismaticJoint(const PrismaticJoint&) = delete;
    PrismaticJoint& operator=(const PrismaticJoint&) = delete;

    // Sets the axis's direction in world coordinates (its length does not
    // matter), from the bodies' poses now; position() counts from here.
    // Fails when not finite or zero.
    Status setAxis(double x, double y, double z);

    // Sets the point drawn as the joint's anchor, in world coordinates,
    // carried by the first body from now on (ODE's slider has no anchor;
    // the first body's centre until this is called). Fails when not finite.
    Status setAnchor(double x, double y, double z);

    // How far, in metres along the axis, the first body has slid relative to
    // the second (or the world) since the axis was set; its rate, in metres
    // per second.
    double position() const;
    double positionRate() const;

    // Keeps the position between low and high metres, low <= high, either
    // infinite for no stop on that side. Fails otherwise.
    Status setLimits(double low, double high);
    void clearLimits();

    // Drives the slider towards `speed` metres per second with at most
    // `maxForce` newtons; 0 turns the motor off. Replaces a position target.
    // Fails on a speed not finite or a force negative or not finite.
    Status setMotor(double speed, double maxForce);

    // What drives and resists the slider, as JointControl says (forces in
    // newtons, positions in metres). Fails, changing nothing, on a value out
    // of its range or a motor and a position target together.
    Status setControl(const JointControl& control);
    JointControl control() const;

    // Whether a joint was made; error() says why not.
    bool ok() const;
    const std::string& error() const;
    // Gives the joint a colour of its own instead of the hinge colour.
    void setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // The joint's record (type TYPE_GLISSIERE): the anchor as position,
    // rotation the identity, the world axis scaled to HINGE_DRAWN_LENGTH in
    // param[0..2], the rest zero.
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
