// A hinge joint between two bodies.
#pragma once

#include <quorel/export.h>
#include <quorel/joint_control.h>
#include <quorel/joint_reaction.h>
#include <quorel/status.h>

#include <cstddef>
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

// Length of the axis segment a hinge record asks the viewer to draw.
constexpr double HINGE_DRAWN_LENGTH = 0.5;

// Edge of the cube a viewer draws centred on a hinge's anchor; with the
// segment, what culling keeps a hinge in view by.
constexpr double HINGE_DRAWN_CUBE_EDGE = 0.1;

// A hinge: two bodies turning about one shared axis through one shared
// point, or one body turning about an axis fixed in the world. Not copyable;
// destroying it frees the bodies from each other. Every method takes the
// world's lock (none from the step callback) and may be called at any
// time from any thread; once the world or a body is gone, changes do
// nothing and the record keeps the anchor and axis the hinge had then.
class QUOREL_API Hinge {
  public:
    // A hinge joining a and b, which then no longer collide with each other.
    // Two bodies that are the same, or not both of `univers`, make no joint
    // (ok() is then false); such a hinge is not served.
    Hinge(World& world, Body& a, Body& b);

    // A hinge joining a to the fixed world: a turns about the hinge's axis
    // through its anchor, both fixed in space (a pendulum, a door, a wheel on
    // a fixed axle). A body not of `univers` makes no joint (traced at level
    // 1).
    Hinge(World& world, Body& a);

    // Removes the joint; the bodies move freely again.
    ~Hinge();

    Hinge(const Hinge&) = delete;
    Hinge& operator=(const Hinge&) = delete;

    // Sets the anchor point, in metres in world coordinates, from the bodies'
    // poses now: the hinge then holds them as they are. Ignored when not
    // finite.
    Status setAnchor(double x, double y, double z);

    // Sets the axis's direction in world coordinates (its length does not
    // matter), from the bodies' poses now; angle() counts from here. Ignored
    // when not finite or zero.
    Status setAxis(double x, double y, double z);

    // Whether a joint was made; error() says why not.
    bool ok() const;
    const std::string& error() const;

    // Gives the hinge a colour of its own instead of the hinge colour.
    void setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // The hinge's angle, in radians, counted through every turn (a wheel
    // that made two turns forward reads about 4 pi): how far the first body
    // has turned about the axis, relative to the second (or to the world),
    // since the axis was last set (setAxis()). 0 when there is no joint.
    double angle() const;

    // The rate at which the angle changes, in radians per second.
    double angleRate() const;

    // Keeps the angle between low and high, in radians, low <= high, either
    // infinite for no stop on that side; any range, beyond -pi and pi too:
    // the stops act on the angle as angle() counts it, through every turn
    // (ODE's stops, moved as the hinge winds). Fails when low > high or
    // either is not a number. The stops act from the pose at the last
    // setAxis(), so set the axis first. A body turning about its own centre,
    // or about an edge (a door), is stopped within about one step's turn of
    // a stop, and so is a small body far from the axis (a ball of 1 kg on a
    // 1 m arm released from horizontal against a stop at 0.3 rad: 0.317 rad
    // at 0.01 s, 0.302 at 1 ms) with the world's default solver (see
    // Solver); with Solver::Iterative, the iterations spread such a blow
    // over a few steps and it goes further past.
    Status setLimits(double low, double high);

    // Removes the stops: the hinge turns freely again.
    void clearLimits();

    // Drives the hinge towards the angular speed `speed` (radians per
    // second, the sign as angleRate()'s) with at most `maxTorque` newton
    // metres; a maxTorque of 0 (the default) turns the motor off. Replaces
    // a position target. Ignored (ok() is then false) when speed is not
    // finite or maxTorque is negative or not finite. The same as
    // setControl() with the motor's two fields changed.
    Status setMotor(double speed, double maxTorque);

    // Sets what drives and resists the hinge: effort and velocity limits,
    // friction, damping, spring, motor or position target, stop bounce and
    // softness, as JointControl says (its comment gives how they combine).
    // Fails, changing nothing, on a value out of its range or on a motor
    // and a position target together.
    Status setControl(const JointControl& control);

    // The control set last (the default when none was).
    JointControl control() const;

    // The hinge's record: position zero, rotation the identity, the world
    // anchor in param[0..2] and the world axis scaled to HINGE_DRAWN_LENGTH
    // in param[3..5]. Once one of its bodies or the world is gone, the
    // anchor and axis it had at that moment; zero when no joint could be
    // made. Safe while the simulation runs: read under the world's lock.
    element_s record() const;

    // The ODE joint, or null when none could be made or the world is gone.
    dJointID joint() const;

    // The force and torque the joint applied to its bodies in the last step
    // (see JointReaction). Read under the world's lock.
    JointReaction reaction() const;

  private:
    // The state of the world, which holds the hinge's own (null when no
    // joint could be made); the hinge's slot there.
    std::shared_ptr<WorldState> state_;
    std::uint32_t slot_;
    std::string error_;  // why no joint was made
};

}  // namespace quorel
