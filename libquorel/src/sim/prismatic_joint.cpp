/*
 * Checks the arguments of a sliding joint's calls, then hands the work to the joint_handle
 * functions, which find the joint from state_ and slot_. Both constructors and the destructor go
 * through the same functions, and the joint's single axis is axis 0 in each call that takes one. A
 * failed construction is known by its message alone: ok() is true exactly when error_ is empty.
 */
#include <quorel/body.h>
#include <quorel/prismatic_joint.h>
#include <quorel/world.h>

#include <cmath>

#include "sim/joint_ops.h"
#include "trace/trace.h"

namespace quorel {

// make() receives state_ and slot_ while error_ is being initialised, so the class must declare
// error_ after both; otherwise their own initialisation would overwrite what make() stored.
PrismaticJoint::PrismaticJoint(World& world, Body& a, Body& b)
    : slot_(NO_SLOT),
      error_(joint_handle::make(world, a, &b, TYPE_GLISSIERE, "prismatic joint", state_, slot_)) {}

PrismaticJoint::PrismaticJoint(World& world, Body& a)
    : slot_(NO_SLOT),
      error_(joint_handle::make(world, a, nullptr, TYPE_GLISSIERE, "prismatic joint", state_, slot_)) {}

PrismaticJoint::~PrismaticJoint() {
    joint_handle::destroy(state_, slot_);
}

Status PrismaticJoint::setAxis(double x, double y, double z) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || (x == 0 && y == 0 && z == 0))
        return Status::failure(formatted("setAxis: (%g, %g, %g) is not a direction", x, y, z));
    joint_handle::change(state_, slot_, true, [&](JointState& j) { dJointSetSliderAxis(j.joint, x, y, z); });
    return Status();
}

Status PrismaticJoint::setAnchor(double x, double y, double z) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return Status::failure(formatted("setAnchor: (%g, %g, %g) is not finite", x, y, z));
    // An ODE slider has no anchor, so the point is kept here, converted from world coordinates to
    // the first body's frame, and thus moves with that body. With that body unrotated at (1, 0,
    // 0), the anchor (3, 0, 0) is stored as (2, 0, 0).
    joint_handle::change(state_, slot_, false, [&](JointState& j) {
        dVector3 local;
        dBodyGetPosRelPoint(dJointGetBody(j.joint, 0), x, y, z, local);
        for (int k = 0; k < 3; ++k) j.localAnchor[k] = local[k];
    });
    return Status();
}

double PrismaticJoint::position() const {
    return joint_handle::position(state_, slot_, 0);
}

double PrismaticJoint::positionRate() const {
    return joint_handle::rate(state_, slot_, 0);
}

Status PrismaticJoint::setLimits(double low, double high) {
    return joint_handle::setLimits(state_, slot_, 0, low, high);
}

void PrismaticJoint::clearLimits() {
    joint_handle::clearLimits(state_, slot_, 0);
}

Status PrismaticJoint::setMotor(double speed, double maxForce) {
    if (!std::isfinite(speed) || !(maxForce >= 0) || !std::isfinite(maxForce))
        return Status::failure(formatted("setMotor: speed %g with force %g", speed, maxForce));
    // Starting from the current control keeps its other settings, such as damping and effort
    // limit. Clearing positionTargeted turns the joint from a position target to the speed given;
    // a negative speed is accepted, a negative force is not.
    JointControl c = control();
    c.motorSpeed = speed;
    c.motorForce = maxForce;
    c.positionTargeted = false;
    return setControl(c);
}

Status PrismaticJoint::setControl(const JointControl& control) {
    return joint_handle::setControl(state_, slot_, 0, control);
}

JointControl PrismaticJoint::control() const {
    return joint_handle::control(state_, slot_, 0);
}

bool PrismaticJoint::ok() const {
    return error_.empty();
}

const std::string& PrismaticJoint::error() const {
    return error_;
}

void PrismaticJoint::setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    joint_handle::setColor(state_, slot_, r, g, b);
}

element_s PrismaticJoint::record() const {
    return joint_handle::record(state_, slot_, TYPE_GLISSIERE);
}

dJointID PrismaticJoint::joint() const {
    return joint_handle::joint(state_, slot_);
}

JointReaction PrismaticJoint::reaction() const {
    return joint_handle::reaction(state_, slot_);
}

}  // namespace quorel
