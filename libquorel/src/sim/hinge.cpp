/*
 * Turns calls on a hinge handle into joint_handle operations on axis 0 of a joint held by the
 * WorldState. Anchor, axis and motor arguments are checked here, while controls and limits are
 * checked in joint_handle. The motor is one part of the axis's JointControl, so setMotor reads the
 * whole control, changes its own fields and stores it back, which keeps friction and spring
 * settings.
 */
#include <quorel/body.h>
#include <quorel/hinge.h>
#include <quorel/world.h>

#include <cmath>
#include <utility>

#include "sim/joint_ops.h"
#include "sim/world_state.h"
#include "trace/trace.h"

namespace quorel {

namespace {

bool finite3(float x, float y, float z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

}  // namespace

// make fills state_ and slot_ by reference while error_ is being initialised, so both must be
// declared before error_: a member constructed after it would overwrite what make stored.
Hinge::Hinge(World& world, Body& a, Body& b)
    : slot_(NO_SLOT), error_(joint_handle::make(world, a, &b, TYPE_CHARNIERE, "hinge", state_, slot_)) {}

Hinge::Hinge(World& world, Body& a)
    : slot_(NO_SLOT), error_(joint_handle::make(world, a, nullptr, TYPE_CHARNIERE, "hinge", state_, slot_)) {}

Hinge::~Hinge() {
    joint_handle::destroy(state_, slot_);
}

Status Hinge::setAnchor(double x, double y, double z) {
    if (!finite3(x, y, z)) {
        return Status::failure(formatted("setAnchor: (%g, %g, %g) is not finite", x, y, z));
    }
    joint_handle::change(state_, slot_, true, [&](JointState& j) { dJointSetHingeAnchor(j.joint, x, y, z); });
    return Status();
}

Status Hinge::setAxis(double x, double y, double z) {
    // Any length will do, since ODE normalises the axis, but a zero vector has no direction.
    if (!finite3(x, y, z) || (x == 0 && y == 0 && z == 0)) {
        return Status::failure(formatted("setAxis: (%g, %g, %g) is not a direction", x, y, z));
    }
    joint_handle::change(state_, slot_, true, [&](JointState& j) { dJointSetHingeAxis(j.joint, x, y, z); });
    return Status();
}

void Hinge::setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    joint_handle::setColor(state_, slot_, r, g, b);
}

element_s Hinge::record() const {
    return joint_handle::record(state_, slot_, TYPE_CHARNIERE);
}

bool Hinge::ok() const {
    return error_.empty();
}

const std::string& Hinge::error() const {
    return error_;
}

dJointID Hinge::joint() const {
    return joint_handle::joint(state_, slot_);
}

// Whole turns are counted: after 3.1 rad, a wrapped reading of -3.1 gives about 3.18 instead of a
// jump back.
double Hinge::angle() const {
    return joint_handle::position(state_, slot_, 0);
}

double Hinge::angleRate() const {
    return joint_handle::rate(state_, slot_, 0);
}

Status Hinge::setLimits(double low, double high) {
    return joint_handle::setLimits(state_, slot_, 0, low, high);
}

void Hinge::clearLimits() {
    joint_handle::clearLimits(state_, slot_, 0);
}

Status Hinge::setMotor(double speed, double maxTorque) {
    if (!std::isfinite(speed) || !(maxTorque >= 0) || !std::isfinite(maxTorque)) {
        return Status::failure(formatted("setMotor: speed %g with torque %g", speed, maxTorque));
    }
    JointControl c = control();
    c.motorSpeed = speed;
    c.motorForce = maxTorque;
    // setControl refuses a motor force above 0 together with a position target, so an earlier
    // target is dropped.
    c.positionTargeted = false;
    return setControl(c);
}

Status Hinge::setControl(const JointControl& control) {
    return joint_handle::setControl(state_, slot_, 0, control);
}

JointControl Hinge::control() const {
    return joint_handle::control(state_, slot_, 0);
}

JointReaction Hinge::reaction() const {
    return joint_handle::reaction(state_, slot_);
}

}  // namespace quorel
