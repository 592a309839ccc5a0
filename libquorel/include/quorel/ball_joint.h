// A ball joint: two bodies turning freely about one shared point.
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

// A ball joint (a ball and socket): two bodies that keep one point in
// common and turn freely about it, or one body turning about a point fixed
// in the world (a caster's ball, a shoulder, a conical pendulum). It may
// keep the bodies within a cone: one axis of the first body stays within an
// angle of one axis of the second (or of the world), held by an angular
// motor's stop. Not copyable; destroying it frees the bodies from each
// other. Every method takes the world's lock (none from the step callback)
// and may be called at any time from any thread; once the world or a body
// is gone, changes do nothing and the record keeps the look it had then.
class QUOREL_API BallJoint {
  public:
    // A ball joint joining a and b, which then no longer collide with each
    // other. Two bodies that are the same, or not both of `world`, make no
    // joint (ok() is then false).
    BallJoint(World& world, Body& a, Body& b);

    // A ball joint holding a point of a fixed in the world.
    BallJoint(World& world, Body& a);

    ~BallJoint();
    BallJoint(const BallJoint&) = delete;
    BallJoint& operator=(const BallJoint&) = delete;

    // Sets the shared point, in metres in world coordinates, from the
    // bodies' poses now. Fails when not finite.
    Status setAnchor(double x, double y, double z);

    // Keeps the bodies within a cone: the direction (x, y, z), given in
    // world coordinates and fixed from now on in the first body and in the
    // second (or the world), stays within `halfAngle` radians of itself,
    // 0 < halfAngle < pi. The cone's axis is drawn. Fails on a zero or not
    // finite direction or an angle out of range.
    Status setCone(double x, double y, double z, double halfAngle);

    // Removes the cone.
    void clearCone();

    // Friction and damping about every axis (friction, damping), and the
    // cone's stop bounce and softness, as JointControl says; a ball joint
    // has no one position, so a motor, a position target or a spring is
    // refused. Fails, changing nothing, on a value out of its range.
    Status setControl(const JointControl& control);
    JointControl control() const;

    // Whether a joint was made; error() says why not.
    bool ok() const;
    const std::string& error() const;

    // Gives the joint a colour of its own instead of the hinge colour.
    void setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // The joint's record (type TYPE_ROTULE): the world anchor as position,
    // rotation the identity, the cone's world axis scaled to
    // HINGE_DRAWN_LENGTH in param[0..2] when it has one, the rest zero.
    element_s record() const;

    // The ODE joint, or null when none could be made.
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
