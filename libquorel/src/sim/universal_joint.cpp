/*
 * Turns calls on a two-axis joint handle into operations on the slot its world keeps for it, made
 * through the joint_handle functions. The constructors hand state_ and slot_ to make() and keep
 * its answer in error_, whose emptiness is what ok() reports. Setters that return a Status check
 * their arguments before they touch the joint, so a call refused here changes nothing. Getters
 * given an axis other than 0 or 1 answer with zero or a default value instead of an error.
 */
#include <quorel/body.h>
#include <quorel/universal_joint.h>
#include <quorel/world.h>

#include <cmath>

#include "sim/joint_ops.h"
#include "trace/trace.h"

namespace quorel {

namespace {

bool validAxis(int axis) {
    return axis == 0 || axis == 1;
}

Status badAxis(const char* what, int axis) {
    return Status::failure(formatted("%s: axis %d is not 0 or 1", what, axis));
}

}  // namespace

UniversalJoint::UniversalJoint(World& world, Body& a, Body& b)
    : slot_(NO_SLOT),
      error_(joint_handle::make(world, a, &b, TYPE_CARDAN, "universal joint", state_, slot_)) {}

// The null second body ties `a` to the fixed world instead of to another body.
UniversalJoint::UniversalJoint(World& world, Body& a)
    : slot_(NO_SLOT),
      error_(joint_handle::make(world, a, nullptr, TYPE_CARDAN, "universal joint", state_, slot_)) {}

UniversalJoint::~UniversalJoint() {
    joint_handle::destroy(state_, slot_);
}

Status UniversalJoint::setAnchor(double x, double y, double z) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return Status::failure(formatted("setAnchor: (%g, %g, %g) is not finite", x, y, z));
    joint_handle::change(state_, slot_, true,
                         [&](JointState& j) { dJointSetUniversalAnchor(j.joint, x, y, z); });
    return Status();
}

Status UniversalJoint::setAxes(double x1, double y1, double z1, double x2, double y2, double z2) {
    const double n1 = std::sqrt(x1 * x1 + y1 * y1 + z1 * z1);
    const double n2 = std::sqrt(x2 * x2 + y2 * y2 + z2 * z2);
    const double cx = y1 * z2 - z1 * y2, cy = z1 * x2 - x1 * z2, cz = x1 * y2 - y1 * x2;
    const double cross = std::sqrt(cx * cx + cy * cy + cz * cz);
    // The cross product's length is n1 * n2 * sin(angle), so the last test asks for a sine above
    // 1e-6 whatever the lengths: (1, 0, 0) with (2, 0, 0) gives 0 and is refused, (1, 0, 0) with
    // (1, 1, 0) gives 1 against about 1.4e-6 and passes. Its negated form refuses a NaN as well.
    if (!std::isfinite(n1 * n2) || n1 == 0 || n2 == 0 || !(cross > 1e-6 * n1 * n2))
        return Status::failure(formatted(
            "setAxes: (%g, %g, %g) and (%g, %g, %g) are not two crossed directions", x1, y1, z1, x2, y2, z2));
    joint_handle::change(state_, slot_, true, [&](JointState& j) {
        dJointSetUniversalAxis1(j.joint, x1, y1, z1);
        dJointSetUniversalAxis2(j.joint, x2, y2, z2);
    });
    return Status();
}

double UniversalJoint::angle(int axis) const {
    return validAxis(axis) ? joint_handle::position(state_, slot_, axis) : 0.0;
}

double UniversalJoint::angleRate(int axis) const {
    return validAxis(axis) ? joint_handle::rate(state_, slot_, axis) : 0.0;
}

Status UniversalJoint::setLimits(int axis, double low, double high) {
    if (!validAxis(axis)) return badAxis("setLimits", axis);
    return joint_handle::setLimits(state_, slot_, axis, low, high);
}

void UniversalJoint::clearLimits(int axis) {
    if (validAxis(axis)) joint_handle::clearLimits(state_, slot_, axis);
}

Status UniversalJoint::setMotor(int axis, double speed, double maxTorque) {
    if (!validAxis(axis)) return badAxis("setMotor", axis);
    // The negated comparison also refuses a NaN torque, which `maxTorque < 0` would let through.
    // Zero is accepted.
    if (!std::isfinite(speed) || !(maxTorque >= 0) || !std::isfinite(maxTorque))
        return Status::failure(formatted("setMotor: speed %g with torque %g", speed, maxTorque));
    // Starting from the current control keeps the fields not set here as they were. Position
    // targeting is turned off, so that the axis follows the speed.
    JointControl c = control(axis);
    c.motorSpeed = speed;
    c.motorForce = maxTorque;
    c.positionTargeted = false;
    return setControl(axis, c);
}

Status UniversalJoint::setControl(int axis, const JointControl& control) {
    if (!validAxis(axis)) return badAxis("setControl", axis);
    return joint_handle::setControl(state_, slot_, axis, control);
}

JointControl UniversalJoint::control(int axis) const {
    return validAxis(axis) ? joint_handle::control(state_, slot_, axis) : JointControl();
}

bool UniversalJoint::ok() const {
    return error_.empty();
}

const std::string& UniversalJoint::error() const {
    return error_;
}

void UniversalJoint::setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    joint_handle::setColor(state_, slot_, r, g, b);
}

element_s UniversalJoint::record() const {
    return joint_handle::record(state_, slot_, TYPE_CARDAN);
}

dJointID UniversalJoint::joint() const {
    return joint_handle::joint(state_, slot_);
}

JointReaction UniversalJoint::reaction() const {
    return joint_handle::reaction(state_, slot_);
}

}  // namespace quorel
