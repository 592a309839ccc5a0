/*
 * Turns bodies, joints and planes into the bytes of snapshot records and computes spheres that
 * enclose bodies and joints. A record is written in two parts, first the pose, then the look
 * (type, parameters and colour). Bodies take their pose from their ODE geom, while joints and
 * planes keep the identity rotation and carry their directions in the parameters. Joints pass
 * through jointLook(), which gives either frozen values or live ones from ODE, so that a joint's
 * record and its bounds agree. The states are only read.
 */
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
    // At (1000, 0, 0) with radius 1 the size is 1001 and the radius becomes about 1.01, far more
    // than a float's rounding near 1000.
    out[3] = static_cast<float>(radius + SPHERE_MARGIN * size);
}

// Around the segment's middle: the segment from the anchor along the axis
// and the cube centred on the anchor.
void hingeSphere(const double p[6], float out[4]) {
    const double middle[3] = {p[0] + 0.5 * p[3], p[1] + 0.5 * p[4], p[2] + 0.5 * p[5]};
    const double length = std::sqrt(p[3] * p[3] + p[4] * p[4] + p[5] * p[5]);
    // Half the segment reaches from the middle to the anchor, and half the cube's diagonal from
    // there to its furthest corner.
    bodySphere(middle, 0.5 * length + 0.5 * std::sqrt(3.0) * HINGE_DRAWN_CUBE_EDGE, out);
}

void encodeHingeRecord(const double p[6], const std::uint8_t couleur[3], std::uint8_t* out) {
    encodeElementPose(ORIGIN, IDENTITY_ROWS, out);
    encodeElementLook(TYPE_CHARNIERE, p, couleur, out);
}

void encodeBody(const BodyState& body, std::uint8_t* out) {
    // Without a geom there is no pose to read, so the record kept in the state is copied whole.
    if (!body.geom) {
        std::copy(body.detached.begin(), body.detached.end(), out);
        return;
    }
    encodeElementPose(dGeomGetPosition(body.geom), dGeomGetRotation(body.geom), out);
    encodeElementLook(body.type, body.param, body.couleur, out);
}

namespace {

// Writes v scaled to the drawn length at out (zero for a zero vector).
void drawnAxis(const dReal* v, double* out) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector keeps scale 0, avoiding a division by zero. An axis (0, 0, 2) becomes (0, 0,
    // HINGE_DRAWN_LENGTH).
    const double scale = length > 0 ? HINGE_DRAWN_LENGTH / length : 0.0;
    for (int k = 0; k < 3; ++k) out[k] = v[k] * scale;
}

}  // namespace

// Reads a joint's present look from ODE in one of two layouts. TYPE_CHARNIERE leaves the position
// at zero and puts the anchor, then the axis, in params; the others put the anchor in position and
// up to two axes in params. Axes a type lacks stay zero.
void liveJointLook(const JointState& joint, double position[3], double params[6]) {
    dJointID j = joint.joint;
    dVector3 anchor = {0, 0, 0, 0}, axis1 = {0, 0, 0, 0}, axis2 = {0, 0, 0, 0};
    switch (joint.type) {
        case TYPE_CHARNIERE:
            dJointGetHingeAnchor(j, anchor);
            dJointGetHingeAxis(j, axis1);
            std::fill_n(position, 3, 0.0);
            for (int k = 0; k < 3; ++k) params[k] = anchor[k];
            drawnAxis(axis1, params + 3);
            return;
        case TYPE_ROTULE:
            dJointGetBallAnchor(j, anchor);
            if (joint.coned) {
                // The cone's axis is kept in the second body's frame; with no second body it is
                // used as it stands.
                dBodyID b = dJointGetBody(j, 1);
                if (b)
                    dBodyVectorToWorld(b, joint.coneAxisB[0], joint.coneAxisB[1], joint.coneAxisB[2], axis1);
                else
                    for (int k = 0; k < 3; ++k) axis1[k] = joint.coneAxisB[k];
            }
            break;
        case TYPE_GLISSIERE:
            // ODE sliders have no anchor, so a point kept in the first body's frame stands for it
            // and moves with that body.
            if (dBodyID a = dJointGetBody(j, 0))
                dBodyGetRelPointPos(a, joint.localAnchor[0], joint.localAnchor[1], joint.localAnchor[2],
                                    anchor);
            dJointGetSliderAxis(j, axis1);
            break;
        case TYPE_CARDAN:
            dJointGetUniversalAnchor(j, anchor);
            dJointGetUniversalAxis1(j, axis1);
            dJointGetUniversalAxis2(j, axis2);
            break;
        case TYPE_CHARNIERE2:
            dJointGetHinge2Anchor(j, anchor);
            dJointGetHinge2Axis1(j, axis1);
            dJointGetHinge2Axis2(j, axis2);
            break;
        default:
            break;
    }
    for (int k = 0; k < 3; ++k) position[k] = anchor[k];
    drawnAxis(axis1, params);
    drawnAxis(axis2, params + 3);
}

void jointLook(const JointState& joint, double position[3], double params[6]) {
    // A frozen joint is answered from its stored values, without touching its ODE joint.
    if (joint.frozen) {
        std::copy_n(joint.frozenPosition, 3, position);
        std::copy_n(joint.frozenParams, 6, params);
    } else {
        liveJointLook(joint, position, params);
    }
}

void jointBounds(const JointState& joint, double centre[3], double* radius) {
    double position[3], p[6];
    jointLook(joint, position, p);
    const double cube = 0.5 * std::sqrt(3.0) * HINGE_DRAWN_CUBE_EDGE;
    if (joint.type == TYPE_CHARNIERE) {
        // Around the segment's middle.
        for (int k = 0; k < 3; ++k) centre[k] = p[k] + 0.5 * p[3 + k];
        *radius = 0.5 * std::sqrt(p[3] * p[3] + p[4] * p[4] + p[5] * p[5]) + cube;
        return;
    }
    // Around the anchor, where both segments start.
    std::copy_n(position, 3, centre);
    // The longer segment decides, as both start at the centre: lengths 1 and 0 give 1 plus the
    // cube's half diagonal.
    const double first = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    const double second = std::sqrt(p[3] * p[3] + p[4] * p[4] + p[5] * p[5]);
    *radius = std::max(first, second) + cube;
}

void encodeJoint(const JointState& joint, std::uint8_t* out) {
    double position[3], params[6];
    jointLook(joint, position, params);
    encodeElementPose(position, IDENTITY_ROWS, out);
    encodeElementLook(joint.type, params, joint.couleur, out);
}

void encodeUnmadeJoint(std::uint8_t* out, std::uint8_t type) {
    const double params[6] = {0, 0, 0, 0, 0, 0};
    encodeElementPose(ORIGIN, IDENTITY_ROWS, out);
    encodeElementLook(type, params, HINGE_COLOR, out);
}

void encodePlane(const PlaneState& plane, std::uint8_t* out) {
    // The plane's equation travels in the first four parameters, as its pose says nothing about
    // where it lies.
    const double params[6] = {
        plane.coefficients[0], plane.coefficients[1], plane.coefficients[2], plane.coefficients[3], 0, 0};
    encodeElementPose(ORIGIN, IDENTITY_ROWS, out);
    encodeElementLook(TYPE_PLAN, params, plane.couleur, out);
}

}  // namespace quorel
