#include "sim/saved_joint.h"

#include <ode/ode.h>

namespace quorel {

namespace {

// The hinge's settings kept, in this order.
constexpr int HINGE_PARAMS[] = {dParamVel, dParamFMax, dParamLoStop, dParamHiStop};
constexpr std::size_t HINGE_VALUES = sizeof HINGE_PARAMS / sizeof HINGE_PARAMS[0];

}  // namespace

void saveJointState(const JointState& joint, std::vector<double>& out) {
    if (!joint.joint || dJointGetType(joint.joint) != dJointTypeHinge) return;
    for (int param : HINGE_PARAMS) out.push_back(dJointGetHingeParam(joint.joint, param));
}

void restoreJointState(JointState& joint, const std::vector<double>& in) {
    if (!joint.joint || dJointGetType(joint.joint) != dJointTypeHinge || in.size() != HINGE_VALUES) return;
    dJointSetHingeParam(joint.joint, dParamVel, in[0]);
    dJointSetHingeParam(joint.joint, dParamFMax, in[1]);
    // ODE keeps low <= high at every call: widen first, then narrow.
    dJointSetHingeParam(joint.joint, dParamLoStop, -dInfinity);
    dJointSetHingeParam(joint.joint, dParamHiStop, in[3]);
    dJointSetHingeParam(joint.joint, dParamLoStop, in[2]);
}

}  // namespace quorel
