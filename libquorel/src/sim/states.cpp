#include "sim/states.h"

#include <quorel/hinge.h>
#include <quorel/palette.h>

#include <algorithm>
#include <cmath>

namespace quorel {

namespace {

// The identity rotation of hinges and planes, in the records' three rows.
constexpr double IDENTITY_ROWS[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
constexpr double ORIGIN[3] = {0, 0, 0};

}  // namespace

void encodeBody(const BodyState& body, std::uint8_t* out) {
    if (!body.geom) {
        std::copy(body.detached.begin(), body.detached.end(), out);
        return;
    }
    encodeElementPose(dGeomGetPosition(body.geom), dGeomGetRotation(body.geom), out);
    encodeElementLook(body.type, body.param, body.couleur, out);
}

void hingeParams(dJointID joint, double out[6]) {
    dVector3 anchor, axis;
    dJointGetHingeAnchor(joint, anchor);
    dJointGetHingeAxis(joint, axis);
    const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double scale = length > 0 ? HINGE_DRAWN_LENGTH / length : 0.0;
    for (int k = 0; k < 3; ++k) {
        out[k] = anchor[k];
        out[3 + k] = axis[k] * scale;
    }
}

void jointParams(const JointState& joint, double out[6]) {
    if (joint.frozen)
        std::copy_n(joint.frozenParams, 6, out);
    else
        hingeParams(joint.joint, out);
}

void encodeJoint(const JointState& joint, std::uint8_t* out) {
    double params[6];
    jointParams(joint, params);
    encodeElementPose(ORIGIN, IDENTITY_ROWS, out);
    encodeElementLook(TYPE_CHARNIERE, params, joint.couleur, out);
}

void encodeUnmadeJoint(std::uint8_t* out) {
    const double params[6] = {0, 0, 0, 0, 0, 0};
    encodeElementPose(ORIGIN, IDENTITY_ROWS, out);
    encodeElementLook(TYPE_CHARNIERE, params, HINGE_COLOR, out);
}

void encodePlane(const PlaneState& plane, std::uint8_t* out) {
    const double params[6] = {
        plane.coefficients[0], plane.coefficients[1], plane.coefficients[2], plane.coefficients[3], 0, 0};
    encodeElementPose(ORIGIN, IDENTITY_ROWS, out);
    encodeElementLook(TYPE_PLAN, params, plane.couleur, out);
}

}  // namespace quorel
