#include "sim/saved_joint.h"

#include <ode/ode.h>
#include <quorel/records.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

#include "sim/joint_ops.h"

namespace quorel {

namespace {

// ODE's settings of each axis kept, in this order. The stops come last:
// restoring them needs the widen-then-narrow order ODE asks for.
constexpr int AXIS_PARAMS[] = {dParamVel,     dParamFMax,    dParamCFM,    dParamBounce,
                               dParamStopERP, dParamStopCFM, dParamLoStop, dParamHiStop};
constexpr std::size_t AXIS_PARAMS_COUNT = sizeof AXIS_PARAMS / sizeof AXIS_PARAMS[0];

// What each axis keeps of its own: 15 numbers of its control, then
// controlled, limited, low, high, unwrapped and wrapped.
constexpr std::size_t AXIS_OWN = 21;
// A ball joint's cone: whether set, both axes and the half angle.
constexpr std::size_t CONE = 8;
// What the friction and spring rows keep per axis: speed, force, softness.
constexpr int ROW_PARAMS[] = {dParamVel, dParamFMax, dParamCFM};
constexpr std::size_t ROW_VALUES = 3 * 3;

// What ODE wrote of the forces of the joint and its rows (a sleeping
// joint's reaction is the one it fell asleep with): four rows of f1, t1,
// f2 and t2.
constexpr std::size_t FEEDBACK = 4 * 4 * 3;

constexpr std::size_t VALUES = 2 * (AXIS_OWN + AXIS_PARAMS_COUNT) + CONE + 2 * ROW_VALUES + FEEDBACK;

int axisParam(int param, int axis) {
    return param + axis * dParamGroup;
}

// The joint's own ODE parameter; 0 for a joint without axes of its own.
double getParam(const JointState& joint, int axis, int param) {
    const int p = axisParam(param, axis);
    switch (joint.type) {
        case TYPE_CHARNIERE:
            return dJointGetHingeParam(joint.joint, p);
        case TYPE_GLISSIERE:
            return dJointGetSliderParam(joint.joint, p);
        case TYPE_CARDAN:
            return dJointGetUniversalParam(joint.joint, p);
        case TYPE_CHARNIERE2:
            return dJointGetHinge2Param(joint.joint, p);
        default:
            return 0;
    }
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

// A side row's parameter (an angular or linear motor joint); NaN without
// one.
double getRowParam(dJointID rows, int row, int param) {
    if (!rows || row >= (dJointGetType(rows) == dJointTypeLMotor ? dJointGetLMotorNumAxes(rows)
                                                                 : dJointGetAMotorNumAxes(rows)))
        return std::numeric_limits<double>::quiet_NaN();
    return dJointGetType(rows) == dJointTypeLMotor ? dJointGetLMotorParam(rows, axisParam(param, row))
                                                   : dJointGetAMotorParam(rows, axisParam(param, row));
}

// Sets what getRowParam() read; a row made since (read as NaN) acts no
// more, its other settings left as ODE made them.
void setRowParam(dJointID rows, int row, int param, double value) {
    if (!rows || row >= (dJointGetType(rows) == dJointTypeLMotor ? dJointGetLMotorNumAxes(rows)
                                                                 : dJointGetAMotorNumAxes(rows)))
        return;
    if (std::isnan(value)) {
        if (param != dParamFMax) return;
        value = 0;
    }
    if (dJointGetType(rows) == dJointTypeLMotor)
        dJointSetLMotorParam(rows, axisParam(param, row), value);
    else
        dJointSetAMotorParam(rows, axisParam(param, row), value);
}

// The numbers of a control, in the order saved.
double* controlField(JointControl& c, std::size_t k) {
    double* const fields[] = {&c.effortLimit, &c.velocityLimit,   &c.friction,   &c.damping,
                              &c.stiffness,   &c.springReference, &c.motorSpeed, &c.motorForce,
                              nullptr,        &c.positionTarget,  &c.kp,         &c.kd,
                              &c.stopBounce,  &c.stopErp,         &c.stopCfm};
    return fields[k];
}

}  // namespace

void saveJointState(const JointState& joint, std::vector<double>& out) {
    if (!joint.joint) return;
    const int axes = jointAxes(joint.type);
    for (int axis = 0; axis < 2; ++axis) {
        JointAxisState s = joint.axes[axis];
        for (std::size_t k = 0; k < 15; ++k)
            out.push_back(k == 8 ? (s.control.positionTargeted ? 1.0 : 0.0) : *controlField(s.control, k));
        out.push_back(s.controlled ? 1 : 0);
        out.push_back(s.limited ? 1 : 0);
        out.push_back(s.low);
        out.push_back(s.high);
        out.push_back(s.unwrapped);
        out.push_back(s.wrapped);
        for (int param : AXIS_PARAMS) out.push_back(axis < axes ? getParam(joint, axis, param) : 0.0);
    }
    out.push_back(joint.coned ? 1 : 0);
    out.insert(out.end(), joint.coneAxisA, joint.coneAxisA + 3);
    out.insert(out.end(), joint.coneAxisB, joint.coneAxisB + 3);
    out.push_back(joint.coneAngle);
    for (dJointID rows : {joint.frictionRows, joint.springRows})
        for (int row = 0; row < 3; ++row)
            for (int param : ROW_PARAMS) out.push_back(getRowParam(rows, row, param));
    for (int k = 0; k < 4; ++k) {
        const dJointFeedback none{};
        const dJointFeedback& f = joint.feedback ? joint.feedback[k] : none;
        for (const dReal* v : {f.f1, f.t1, f.f2, f.t2}) out.insert(out.end(), v, v + 3);
    }
}

void restoreJointState(JointState& joint, const std::vector<double>& in) {
    if (!joint.joint || in.size() != VALUES) return;
    const int axes = jointAxes(joint.type);
    std::size_t at = 0;
    for (int axis = 0; axis < 2; ++axis) {
        JointAxisState& s = joint.axes[axis];
        for (std::size_t k = 0; k < 15; ++k) {
            const double v = in[at++];
            if (k == 8)
                s.control.positionTargeted = v != 0;
            else
                *controlField(s.control, k) = v;
        }
        s.controlled = in[at++] != 0;
        s.limited = in[at++] != 0;
        s.low = in[at++];
        s.high = in[at++];
        s.unwrapped = in[at++];
        s.wrapped = in[at++];
        const double* params = &in[at];
        at += AXIS_PARAMS_COUNT;
        if (axis >= axes) continue;
        for (std::size_t k = 0; k + 2 < AXIS_PARAMS_COUNT; ++k)
            setParam(joint, axis, AXIS_PARAMS[k], params[k]);
        // ODE keeps low <= high at every call: widen first, then narrow.
        // (A revolute2's second axis has no stops: ODE ignores them there.)
        setParam(joint, axis, dParamLoStop, -dInfinity);
        setParam(joint, axis, dParamHiStop, params[AXIS_PARAMS_COUNT - 1]);
        setParam(joint, axis, dParamLoStop, params[AXIS_PARAMS_COUNT - 2]);
    }
    joint.coned = in[at++] != 0;
    for (double& v : joint.coneAxisA) v = in[at++];
    for (double& v : joint.coneAxisB) v = in[at++];
    joint.coneAngle = in[at++];
    // A cone set after the save no longer holds.
    if (!joint.coned && joint.coneRow) dJointSetAMotorParam(joint.coneRow, dParamHiStop, dInfinity);
    for (dJointID rows : {joint.frictionRows, joint.springRows})
        for (int row = 0; row < 3; ++row)
            for (int param : ROW_PARAMS) setRowParam(rows, row, param, in[at++]);
    if (!joint.feedback) joint.feedback = std::make_unique<dJointFeedback[]>(4);
    for (int k = 0; k < 4; ++k) {
        dJointFeedback& f = joint.feedback[k];
        for (dReal* v : {f.f1, f.t1, f.f2, f.t2})
            for (int i = 0; i < 3; ++i) v[i] = in[at++];
    }
}

}  // namespace quorel
