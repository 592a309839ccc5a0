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

// Bounding spheres are kept in floats; this margin, relative to the size of
// the numbers, keeps rounding from ever cutting a sphere short.
constexpr double SPHERE_MARGIN = 1e-5;

}  // namespace

void encodePoseOfQuaternion(const double position[3], const double q[4], std::uint8_t* out) {
    const dQuaternion unit = {q[0], q[1], q[2], q[3]};
    dMatrix3 rows;
    dRfromQ(rows, unit);
    encodeElementPose(position, rows, out);
}

void bodySphere(const double position[3], double radius, float out[4]) {
    double size = std::fabs(position[0]) + std::fabs(position[1]) + std::fabs(position[2]) + radius;
    for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(position[k]);
    out[3] = static_cast<float>(radius + SPHERE_MARGIN * size);
}

// Around the segment's middle: the segment from the anchor along the axis
// and the cube centred on the anchor.
void hingeSphere(const double p[6], float out[4]) {
    const double middle[3] = {p[0] + 0.5 * p[3], p[1] + 0.5 * p[4], p[2] + 0.5 * p[5]};
    const double length = std::sqrt(p[3] * p[3] + p[4] * p[4] + p[5] * p[5]);
    bodySphere(middle, 0.5 * length + 0.5 * std::sqrt(3.0) * HINGE_DRAWN_CUBE_EDGE, out);
}

void encodeHingeRecord(const double p[6], const std::uint8_t couleur[3], std::uint8_t* out) {
    encodeElementPose(ORIGIN, IDENTITY_ROWS, out);
    encodeElementLook(TYPE_CHARNIERE, p, couleur, out);
}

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
    encodeHingeRecord(params, joint.couleur, out);
}

void encodeUnmadeJoint(std::uint8_t* out) {
    const double params[6] = {0, 0, 0, 0, 0, 0};
    encodeHingeRecord(params, HINGE_COLOR, out);
}

void encodePlane(const PlaneState& plane, std::uint8_t* out) {
    const double params[6] = {
        plane.coefficients[0], plane.coefficients[1], plane.coefficients[2], plane.coefficients[3], 0, 0};
    encodeElementPose(ORIGIN, IDENTITY_ROWS, out);
    encodeElementLook(TYPE_PLAN, params, plane.couleur, out);
}

}  // namespace quorel
