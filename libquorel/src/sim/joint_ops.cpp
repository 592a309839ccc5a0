#include "sim/joint_ops.h"

#include <quorel/body.h>
#include <quorel/world.h>

#include <algorithm>
#include <cmath>

#include "sim/handle_access.h"
#include "trace/trace.h"

namespace quorel {

namespace {

constexpr double TWO_PI = 6.28318530717958647692;
constexpr double PI = TWO_PI / 2;

// The largest gain, force or friction a control takes, and the largest
// position or speed in size.
constexpr double MAX_GAIN = 1e15;
constexpr double MAX_POSITION = 1e9;

// ODE's parameter `param` of the joint's axis `axis`.
int axisParam(int param, int axis) {
    return param + axis * dParamGroup;
}

void setParam(const JointState& joint, int axis, int param, double value) {
    const int p = axisParam(param, axis);
    switch (joint.type) {
        case TYPE_CHARNIERE:
            dJointSetHingeParam(joint.joint, p, value);
            break;
        case TYPE_GLISSIERE:
            dJointSetSliderParam(joint.joint, p, value);
            break;
        case TYPE_CARDAN:
            dJointSetUniversalParam(joint.joint, p, value);
            break;
        case TYPE_CHARNIERE2:
            dJointSetHinge2Param(joint.joint, p, value);
            break;
        default:
            break;
    }
}

// The axis's direction in the world, as ODE has it now.
void worldAxis(const JointState& joint, int axis, dVector3 out) {
    switch (joint.type) {
        case TYPE_CHARNIERE:
            dJointGetHingeAxis(joint.joint, out);
            break;
        case TYPE_GLISSIERE:
            dJointGetSliderAxis(joint.joint, out);
            break;
        case TYPE_CARDAN:
            if (axis == 0)
                dJointGetUniversalAxis1(joint.joint, out);
            else
                dJointGetUniversalAxis2(joint.joint, out);
            break;
        case TYPE_CHARNIERE2:
            if (axis == 0)
                dJointGetHinge2Axis1(joint.joint, out);
            else
                dJointGetHinge2Axis2(joint.joint, out);
            break;
        default:
            out[0] = axis == 0;
            out[1] = axis == 1;
            out[2] = axis == 2;
            break;
    }
}

// ODE's bound for "no bound".
double bound(double v) {
    return std::isfinite(v) ? v : dInfinity;
}

double clampAbs(double v, double limit) {
    return std::max(-limit, std::min(limit, v));
}

// The rows beside the joint, made the first time they are wanted: an
// angular motor (a linear one for a slider) attached as the joint is, with
// one row for each of its axes (three world axes for a ball joint).
dJointID sideRows(JointState& joint, dJointID& rows) {
    if (rows) return rows;
    dWorldID world = dBodyGetWorld(dJointGetBody(joint.joint, 0));
    const int n = joint.type == TYPE_ROTULE ? 3 : jointAxes(joint.type);
    if (joint.type == TYPE_GLISSIERE) {
        rows = dJointCreateLMotor(world, nullptr);
        dJointAttach(rows, dJointGetBody(joint.joint, 0), dJointGetBody(joint.joint, 1));
        dJointSetLMotorNumAxes(rows, n);
    } else {
        rows = dJointCreateAMotor(world, nullptr);
        dJointAttach(rows, dJointGetBody(joint.joint, 0), dJointGetBody(joint.joint, 1));
        dJointSetAMotorMode(rows, dAMotorUser);
        dJointSetAMotorNumAxes(rows, n);
    }
    return rows;
}

void setRowAxis(const JointState& joint, dJointID rows, int row, const dVector3 axis) {
    if (joint.type == TYPE_GLISSIERE)
        dJointSetLMotorAxis(rows, row, 0, axis[0], axis[1], axis[2]);
    else
        dJointSetAMotorAxis(rows, row, 0, axis[0], axis[1], axis[2]);
}

void setRowParam(const JointState& joint, dJointID rows, int row, int param, double value) {
    if (joint.type == TYPE_GLISSIERE)
        dJointSetLMotorParam(rows, axisParam(param, row), value);
    else
        dJointSetAMotorParam(rows, axisParam(param, row), value);
}

// Sets the stops of the axis from the limits on the unwrapped position:
// ODE compares them with its wrapped angle, so they move by the turns
// counted.
void placeStops(const JointState& joint, int axis) {
    const JointAxisState& s = joint.axes[axis];
    double low = -dInfinity, high = dInfinity;
    if (s.limited) {
        const double offset = unwrappedPosition(joint, axis) - wrappedPosition(joint, axis);
        low = std::isfinite(s.low) ? s.low - offset : -dInfinity;
        high = std::isfinite(s.high) ? s.high - offset : dInfinity;
    }
    // ODE looks at an angle's stops only when one is within -pi..pi, and
    // otherwise keeps whether the angle was at a stop when it last looked:
    // a stop met once would hold on. One side at pi, which the wrapped
    // angle cannot pass, has it look at every step.
    if (angularAxis(joint.type) && low < -PI && high > PI) high = PI;
    // ODE keeps low <= high at every call: widen first, then narrow.
    setParam(joint, axis, dParamLoStop, -dInfinity);
    setParam(joint, axis, dParamHiStop, high);
    setParam(joint, axis, dParamLoStop, low);
}

void driveAxis(JointState& joint, int axis, double h) {
    JointAxisState& s = joint.axes[axis];
    const JointControl& c = s.control;
    if (s.limited) placeStops(joint, axis);
    if (!s.controlled) return;
    const double q = unwrappedPosition(joint, axis);
    // The drive, in the joint's own motor row.
    double speed = 0, force = 0, cfm = 0;
    if (c.motorForce > 0) {
        speed = clampAbs(c.motorSpeed, c.velocityLimit);
        force = std::min(c.motorForce, c.effortLimit);
    } else if (c.positionTargeted && c.kp * h + c.kd > 0) {
        // Force kp (target - q1) - kd qd1 at the step's end, with
        // q1 = q + h qd1: a row aiming at speed kp (target - q) / D whose
        // force is D times the speed it misses by, D = kp h + kd.
        const double d = c.kp * h + c.kd;
        speed = clampAbs(c.kp * (c.positionTarget - q) / d, c.velocityLimit);
        force = bound(c.effortLimit);
        cfm = 1.0 / d;
    }
    setParam(joint, axis, dParamVel, speed);
    setParam(joint, axis, dParamFMax, force);
    setParam(joint, axis, dParamCFM,
             cfm > 0 ? cfm : dWorldGetCFM(dBodyGetWorld(dJointGetBody(joint.joint, 0))));
    dVector3 direction;
    worldAxis(joint, axis, direction);
    if (c.friction > 0) {
        dJointID rows = sideRows(joint, joint.frictionRows);
        setRowAxis(joint, rows, axis, direction);
        setRowParam(joint, rows, axis, dParamVel, 0);
        setRowParam(joint, rows, axis, dParamFMax, c.friction);
    } else if (joint.frictionRows) {
        setRowParam(joint, joint.frictionRows, axis, dParamFMax, 0);
    }
    if (c.stiffness > 0 || c.damping > 0) {
        // The same implicit form: force k (rest - q1) - b qd1.
        const double d = c.stiffness * h + c.damping;
        dJointID rows = sideRows(joint, joint.springRows);
        setRowAxis(joint, rows, axis, direction);
        setRowParam(joint, rows, axis, dParamVel, c.stiffness * (c.springReference - q) / d);
        setRowParam(joint, rows, axis, dParamFMax, dInfinity);
        setRowParam(joint, rows, axis, dParamCFM, 1.0 / d);
    } else if (joint.springRows) {
        setRowParam(joint, joint.springRows, axis, dParamFMax, 0);
    }
}

// A ball joint: friction and damping about the world's three axes, and the
// cone, as a stop on the angle between its two axes.
void driveBall(JointState& joint) {
    const JointControl& c = joint.axes[0].control;
    if (joint.axes[0].controlled) {
        for (int k = 0; k < 3; ++k) {
            dVector3 direction = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0, 0};
            if (c.friction > 0 || joint.frictionRows) {
                dJointID rows = sideRows(joint, joint.frictionRows);
                setRowAxis(joint, rows, k, direction);
                setRowParam(joint, rows, k, dParamVel, 0);
                setRowParam(joint, rows, k, dParamFMax, c.friction);
            }
            if (c.damping > 0 || joint.springRows) {
                dJointID rows = sideRows(joint, joint.springRows);
                setRowAxis(joint, rows, k, direction);
                setRowParam(joint, rows, k, dParamVel, 0);
                setRowParam(joint, rows, k, dParamFMax, c.damping > 0 ? dInfinity : 0);
                if (c.damping > 0) setRowParam(joint, rows, k, dParamCFM, 1.0 / c.damping);
            }
        }
    }
    if (!joint.coned || !joint.coneRow) return;
    dBodyID a = dJointGetBody(joint.joint, 0);
    dBodyID b = dJointGetBody(joint.joint, 1);
    dVector3 wa, wb;
    dBodyVectorToWorld(a, joint.coneAxisA[0], joint.coneAxisA[1], joint.coneAxisA[2], wa);
    if (b)
        dBodyVectorToWorld(b, joint.coneAxisB[0], joint.coneAxisB[1], joint.coneAxisB[2], wb);
    else
        for (int k = 0; k < 3; ++k) wb[k] = joint.coneAxisB[k];
    // The angle between the axes grows as the first body turns about
    // wb x wa: the motor's axis, with the angle as its position.
    dVector3 n = {wb[1] * wa[2] - wb[2] * wa[1], wb[2] * wa[0] - wb[0] * wa[2], wb[0] * wa[1] - wb[1] * wa[0],
                  0};
    const double sine = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double cosine = wa[0] * wb[0] + wa[1] * wb[1] + wa[2] * wb[2];
    if (sine < 1e-12) {
        // Aligned (or exactly opposed): no direction to stop along.
        dJointSetAMotorParam(joint.coneRow, dParamHiStop, dInfinity);
        return;
    }
    dJointSetAMotorAxis(joint.coneRow, 0, 0, n[0] / sine, n[1] / sine, n[2] / sine);
    dJointSetAMotorAngle(joint.coneRow, 0, std::atan2(sine, cosine));
    dJointSetAMotorParam(joint.coneRow, dParamLoStop, -dInfinity);
    dJointSetAMotorParam(joint.coneRow, dParamHiStop, joint.coneAngle);
    dJointSetAMotorParam(joint.coneRow, dParamBounce, joint.axes[0].control.stopBounce);
    if (joint.axes[0].control.stopErp >= 0)
        dJointSetAMotorParam(joint.coneRow, dParamStopERP, joint.axes[0].control.stopErp);
    if (joint.axes[0].control.stopCfm >= 0)
        dJointSetAMotorParam(joint.coneRow, dParamStopCFM, joint.axes[0].control.stopCfm);
}

// Has ODE write the forces of the joint and of each of its rows, for
// reaction(): rows are made as controls ask for them, so at every step.
// ODE writes nothing for a row that acts in no way (a motor of no force),
// so a joint with an awake body starts each step from zero; a sleeping
// one keeps what held it when it fell asleep.
void attachFeedback(JointState& joint) {
    if (!joint.feedback) joint.feedback = std::make_unique<dJointFeedback[]>(4);
    bool awake = false;
    for (int k = 0; k < 2; ++k)
        if (dBodyID body = dJointGetBody(joint.joint, k)) awake = awake || dBodyIsEnabled(body);
    const dJointID rows[] = {joint.joint, joint.frictionRows, joint.springRows, joint.coneRow};
    for (int k = 0; k < 4; ++k) {
        if (awake || !rows[k]) joint.feedback[k] = dJointFeedback{};
        if (rows[k] && dJointGetFeedback(rows[k]) != &joint.feedback[k])
            dJointSetFeedback(rows[k], &joint.feedback[k]);
    }
}

Vec3 vec(const dReal* v) {
    return Vec3{v[0], v[1], v[2]};
}

void add(Vec3& sum, const dReal* v) {
    sum.x += v[0];
    sum.y += v[1];
    sum.z += v[2];
}

// Why the control cannot be used, or empty.
std::string refusal(const JointControl& c, std::uint8_t type) {
    const double values[] = {
        c.effortLimit, c.velocityLimit,  c.friction, c.damping, c.stiffness,  c.springReference, c.motorSpeed,
        c.motorForce,  c.positionTarget, c.kp,       c.kd,      c.stopBounce, c.stopErp,         c.stopCfm};
    for (double v : values)
        if (std::isnan(v)) return "a value is not a number";
    if (!(c.effortLimit > 0)) return formatted("effort limit %g is not above 0", c.effortLimit);
    if (!(c.velocityLimit > 0)) return formatted("velocity limit %g is not above 0", c.velocityLimit);
    // Bounds that keep every product the rows are made of finite.
    const double nonNegative[] = {c.friction, c.damping, c.stiffness, c.motorForce, c.kp, c.kd};
    for (double v : nonNegative)
        if (!(v >= 0 && v <= MAX_GAIN)) return formatted("%g is not between 0 and %g", v, MAX_GAIN);
    const double positions[] = {c.springReference, c.motorSpeed, c.positionTarget};
    for (double v : positions)
        if (!(std::fabs(v) <= MAX_POSITION))
            return formatted("position or speed %g is not between -%g and %g", v, MAX_POSITION, MAX_POSITION);
    if (c.motorForce > 0 && c.positionTargeted)
        return "a motor and a position target exclude each other: one drives the joint's motor row";
    if (!(c.stopBounce >= 0 && c.stopBounce <= 1))
        return formatted("stop bounce %g is not 0 to 1", c.stopBounce);
    if (c.stopErp > 1 || !std::isfinite(c.stopCfm))
        return "stop softness is not an ERP <= 1 and a finite CFM";
    if (type == TYPE_ROTULE && (c.motorForce > 0 || c.positionTargeted || c.stiffness > 0))
        return "a ball joint has no one position: only friction, damping and its cone's stop";
    return std::string();
}

}  // namespace

int jointAxes(std::uint8_t type) {
    switch (type) {
        case TYPE_CARDAN:
        case TYPE_CHARNIERE2:
            return 2;
        case TYPE_ROTULE:
            return 0;
        default:
            return 1;
    }
}

bool angularAxis(std::uint8_t type) {
    return type != TYPE_GLISSIERE;
}

double wrappedPosition(const JointState& joint, int axis) {
    if (!joint.joint || joint.frozen) return joint.axes[axis].wrapped;
    switch (joint.type) {
        case TYPE_CHARNIERE:
            return dJointGetHingeAngle(joint.joint);
        case TYPE_GLISSIERE:
            return dJointGetSliderPosition(joint.joint);
        case TYPE_CARDAN:
            return axis == 0 ? dJointGetUniversalAngle1(joint.joint) : dJointGetUniversalAngle2(joint.joint);
        case TYPE_CHARNIERE2:
            // ODE counts its second angle against the second rate's sense:
            // turned, so that the angle grows as the rate says.
            return axis == 0 ? dJointGetHinge2Angle1(joint.joint) : -dJointGetHinge2Angle2(joint.joint);
        default:
            return 0;
    }
}

double unwrappedPosition(const JointState& joint, int axis) {
    const JointAxisState& s = joint.axes[axis];
    const double now = wrappedPosition(joint, axis);
    if (!angularAxis(joint.type)) return now;
    return s.unwrapped + std::remainder(now - s.wrapped, TWO_PI);
}

double positionRate(const JointState& joint, int axis) {
    if (!joint.joint || joint.frozen) return 0;
    switch (joint.type) {
        case TYPE_CHARNIERE:
            return dJointGetHingeAngleRate(joint.joint);
        case TYPE_GLISSIERE:
            return dJointGetSliderPositionRate(joint.joint);
        case TYPE_CARDAN:
            return axis == 0 ? dJointGetUniversalAngle1Rate(joint.joint)
                             : dJointGetUniversalAngle2Rate(joint.joint);
        case TYPE_CHARNIERE2:
            return axis == 0 ? dJointGetHinge2Angle1Rate(joint.joint)
                             : dJointGetHinge2Angle2Rate(joint.joint);
        default:
            return 0;
    }
}

void resetPosition(JointState& joint, int axis) {
    JointAxisState& s = joint.axes[axis];
    s.wrapped = wrappedPosition(joint, axis);
    s.unwrapped = s.wrapped;
}

void driveJointLocked(JointState& joint, double seconds) {
    if (!joint.joint || joint.frozen) return;
    attachFeedback(joint);
    if (joint.type == TYPE_ROTULE) {
        driveBall(joint);
        return;
    }
    for (int k = 0; k < jointAxes(joint.type); ++k) driveAxis(joint, k, seconds);
}

void trackJointLocked(JointState& joint) {
    if (!joint.joint || joint.frozen || !angularAxis(joint.type)) return;
    for (int k = 0; k < jointAxes(joint.type); ++k) {
        JointAxisState& s = joint.axes[k];
        const double now = wrappedPosition(joint, k);
        s.unwrapped += std::remainder(now - s.wrapped, TWO_PI);
        s.wrapped = now;
    }
}

namespace joint_handle {

std::string make(World& world, Body& a, Body* b, std::uint8_t type, const char* what,
                 std::shared_ptr<WorldState>& state, std::uint32_t& slot) {
    slot = NO_SLOT;
    const std::shared_ptr<WorldState>& s = HandleAccess::state(world);
    if (b && (&a == b || HandleAccess::state(a) != s || HandleAccess::state(*b) != s)) {
        std::string error = formatted("a %s needs two different bodies of its world; none is made", what);
        trace(TRACE_ERRORS, "%s", error.c_str());
        return error;
    }
    if (!b && HandleAccess::state(a) != s) {
        std::string error = formatted("a %s to the world needs a body of its world; none is made", what);
        trace(TRACE_ERRORS, "%s", error.c_str());
        return error;
    }
    std::unique_lock<std::mutex> lock = s->lock();
    if (!s->openLocked() || HandleAccess::slot(a) == NO_SLOT || (b && HandleAccess::slot(*b) == NO_SLOT))
        return std::string();
    state = s;
    slot = state->addJointLocked(HandleAccess::slot(a), b ? HandleAccess::slot(*b) : NO_SLOT, type);
    return std::string();
}

void destroy(const std::shared_ptr<WorldState>& state, std::uint32_t slot) {
    if (!state) return;
    std::unique_lock<std::mutex> lock = state->lock();
    if (state->openLocked()) state->removeJointLocked(slot);
}

Status setControl(const std::shared_ptr<WorldState>& state, std::uint32_t slot, int axis,
                  const JointControl& control) {
    if (!state) return Status();
    std::uint8_t type;
    {
        std::unique_lock<std::mutex> lock = state->lock();
        type = state->jointLocked(slot).type;
    }
    const std::string why = refusal(control, type);
    if (!why.empty()) return Status::failure("setControl: " + why);
    change(state, slot, false, [&](JointState& j) {
        JointAxisState& s = j.axes[axis];
        s.control = control;
        s.controlled = true;
        if (j.type == TYPE_ROTULE) return;
        setParam(j, axis, dParamBounce, control.stopBounce);
        if (control.stopErp >= 0) setParam(j, axis, dParamStopERP, control.stopErp);
        if (control.stopCfm >= 0) setParam(j, axis, dParamStopCFM, control.stopCfm);
        // The drive as it is now, for raw ODE steps as well.
        driveAxis(j, axis, state->timeStepLocked());
    });
    return Status();
}

JointControl control(const std::shared_ptr<WorldState>& state, std::uint32_t slot, int axis) {
    if (!state) return JointControl();
    std::unique_lock<std::mutex> lock = state->lock();
    return state->jointLocked(slot).axes[axis].control;
}

Status setLimits(const std::shared_ptr<WorldState>& state, std::uint32_t slot, int axis, double low,
                 double high) {
    if (std::isnan(low) || std::isnan(high) || !(low <= high))
        return Status::failure(formatted("setLimits: stops %g and %g are not low <= high", low, high));
    if (state && axis == 1) {
        std::unique_lock<std::mutex> lock = state->lock();
        if (state->jointLocked(slot).type == TYPE_CHARNIERE2)
            return Status::failure("setLimits: ODE's hinge2 has no stops on its second axis");
    }
    change(state, slot, false, [&](JointState& j) {
        JointAxisState& s = j.axes[axis];
        s.limited = std::isfinite(low) || std::isfinite(high);
        s.low = low;
        s.high = high;
        placeStops(j, axis);
    });
    return Status();
}

void clearLimits(const std::shared_ptr<WorldState>& state, std::uint32_t slot, int axis) {
    change(state, slot, false, [&](JointState& j) {
        j.axes[axis].limited = false;
        j.axes[axis].low = -dInfinity;
        j.axes[axis].high = dInfinity;
        placeStops(j, axis);
    });
}

double position(const std::shared_ptr<WorldState>& state, std::uint32_t slot, int axis) {
    if (!state) return 0;
    std::unique_lock<std::mutex> lock = state->lock();
    if (!state->openLocked()) return 0;
    const JointState& j = state->jointLocked(slot);
    return j.joint ? unwrappedPosition(j, axis) : 0.0;
}

double rate(const std::shared_ptr<WorldState>& state, std::uint32_t slot, int axis) {
    if (!state) return 0;
    std::unique_lock<std::mutex> lock = state->lock();
    if (!state->openLocked()) return 0;
    return positionRate(state->jointLocked(slot), axis);
}

void setColor(const std::shared_ptr<WorldState>& state, std::uint32_t slot, std::uint8_t r, std::uint8_t g,
              std::uint8_t b) {
    if (!state) return;
    std::unique_lock<std::mutex> lock = state->lock();
    if (!state->openLocked()) return;
    JointState& j = state->jointLocked(slot);
    j.couleur[0] = r;
    j.couleur[1] = g;
    j.couleur[2] = b;
    j.dirty = true;
    state->changedLocked();
}

element_s record(const std::shared_ptr<WorldState>& state, std::uint32_t slot, std::uint8_t type) {
    std::uint8_t bytes[ELEMENT_WIRE_SIZE];
    if (!state) {
        encodeUnmadeJoint(bytes, type);
    } else {
        std::unique_lock<std::mutex> lock = state->lock();
        encodeJoint(state->jointLocked(slot), bytes);
    }
    return decodeElement(bytes);
}

JointReaction reaction(const std::shared_ptr<WorldState>& state, std::uint32_t slot) {
    JointReaction r;
    if (!state) return r;
    std::unique_lock<std::mutex> lock = state->lock();
    if (!state->openLocked()) return r;
    const JointState& j = state->jointLocked(slot);
    if (!j.joint || j.frozen || !j.feedback) return r;
    const dJointID rows[] = {j.joint, j.frictionRows, j.springRows, j.coneRow};
    for (int k = 0; k < 4; ++k) {
        if (!rows[k] || dJointGetFeedback(rows[k]) != &j.feedback[k]) continue;
        add(r.force, j.feedback[k].f1);
        add(r.torque, j.feedback[k].t1);
        add(r.secondForce, j.feedback[k].f2);
        add(r.secondTorque, j.feedback[k].t2);
    }
    return r;
}

JointReaction fixedReaction(const std::shared_ptr<WorldState>& state, std::uint32_t slot) {
    JointReaction r;
    if (!state) return r;
    std::unique_lock<std::mutex> lock = state->lock();
    if (!state->openLocked()) return r;
    const FixationState& f = state->fixationLocked(slot);
    if (!f.joint || !f.feedback) return r;
    r.force = vec(f.swapped ? f.feedback->f2 : f.feedback->f1);
    r.torque = vec(f.swapped ? f.feedback->t2 : f.feedback->t1);
    if (f.swapped) {
        r.secondForce = vec(f.feedback->f1);
        r.secondTorque = vec(f.feedback->t1);
    }
    return r;
}

dJointID joint(const std::shared_ptr<WorldState>& state, std::uint32_t slot) {
    if (!state) return nullptr;
    std::unique_lock<std::mutex> lock = state->lock();
    return state->jointLocked(slot).joint;
}

}  // namespace joint_handle

}  // namespace quorel
