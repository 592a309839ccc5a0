/*
 * Joins two bodies, or one body and the world, with an ODE ball joint whose swing a cone can
 * limit. The object holds a shared world state and a slot in it, and most methods hand both to
 * joint_handle, which does the work. setCone() instead takes the lock itself, because it needs
 * both bodies to turn the axis into their frames before it refreshes the cone's row and the drive.
 */
#include <quorel/ball_joint.h>
#include <quorel/body.h>
#include <quorel/world.h>

#include <cmath>

#include "sim/joint_ops.h"
#include "trace/trace.h"

namespace quorel {

namespace {

constexpr double PI = 3.14159265358979323846;

}  // namespace

// Members are initialised in the order the class declares them, so slot_ and state_ have to be
// declared before error_, whose initialiser hands both to make().
BallJoint::BallJoint(World& world, Body& a, Body& b)
    : slot_(NO_SLOT), error_(joint_handle::make(world, a, &b, TYPE_ROTULE, "ball joint", state_, slot_)) {}

BallJoint::BallJoint(World& world, Body& a)
    : slot_(NO_SLOT),
      error_(joint_handle::make(world, a, nullptr, TYPE_ROTULE, "ball joint", state_, slot_)) {}

BallJoint::~BallJoint() {
    joint_handle::destroy(state_, slot_);
}

// ODE takes the anchor in world coordinates and stores it relative to the bodies, so their present
// poses become the ones the joint holds together.
Status BallJoint::setAnchor(double x, double y, double z) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return Status::failure(formatted("setAnchor: (%g, %g, %g) is not finite", x, y, z));
    joint_handle::change(state_, slot_, false, [&](JointState& j) { dJointSetBallAnchor(j.joint, x, y, z); });
    return Status();
}

Status BallJoint::setCone(double x, double y, double z, double halfAngle) {
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!std::isfinite(length) || length == 0)
        return Status::failure(formatted("setCone: (%g, %g, %g) is not a direction", x, y, z));
    // Written as a negated range so that a NaN angle, for which both comparisons are false, is
    // refused too.
    if (!(halfAngle > 0 && halfAngle < PI))
        return Status::failure(formatted("setCone: half angle %g is not between 0 and pi", halfAngle));
    if (!state_) return Status();
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked()) return Status();
    JointState& j = state_->jointLocked(slot_);
    if (!j.joint || j.frozen) return Status();
    dBodyID a = dJointGetBody(j.joint, 0);
    dBodyID b = dJointGetBody(j.joint, 1);
    dVector3 local;
    // The axis is given in world coordinates and kept in the frame of each body, so it turns with
    // them. Both copies coincide now, which makes the present relative pose the centre of the
    // cone. An axis (0, 0, 2) is first scaled to (0, 0, 1).
    dBodyVectorFromWorld(a, x / length, y / length, z / length, local);
    for (int k = 0; k < 3; ++k) j.coneAxisA[k] = local[k];
    if (b) {
        dBodyVectorFromWorld(b, x / length, y / length, z / length, local);
        for (int k = 0; k < 3; ++k) j.coneAxisB[k] = local[k];
    } else {
        // Without a second body the other side is the world, whose frame needs no conversion.
        j.coneAxisB[0] = x / length;
        j.coneAxisB[1] = y / length;
        j.coneAxisB[2] = z / length;
    }
    j.coneAngle = halfAngle;
    j.coned = true;
    state_->coneRowLocked(j);
    driveJointLocked(j, state_->timeStepLocked());
    j.dirty = true;
    // ODE does not step a disabled body, so a sleeping pair would ignore the new cone until
    // something else woke it.
    dBodyEnable(a);
    if (b) dBodyEnable(b);
    state_->changedLocked();
    return Status();
}

void BallJoint::clearCone() {
    joint_handle::change(state_, slot_, false, [&](JointState& j) {
        // The row, if there is one, stays in place; an infinite high stop takes away its limit.
        j.coned = false;
        if (j.coneRow) dJointSetAMotorParam(j.coneRow, dParamHiStop, dInfinity);
    });
}

Status BallJoint::setControl(const JointControl& control) {
    return joint_handle::setControl(state_, slot_, 0, control);
}

JointControl BallJoint::control() const {
    return joint_handle::control(state_, slot_, 0);
}

bool BallJoint::ok() const {
    return error_.empty();
}

const std::string& BallJoint::error() const {
    return error_;
}

void BallJoint::setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    joint_handle::setColor(state_, slot_, r, g, b);
}

element_s BallJoint::record() const {
    return joint_handle::record(state_, slot_, TYPE_ROTULE);
}

dJointID BallJoint::joint() const {
    return joint_handle::joint(state_, slot_);
}

JointReaction BallJoint::reaction() const {
    return joint_handle::reaction(state_, slot_);
}

}  // namespace quorel
