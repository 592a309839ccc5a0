// A body's pose and motion: position, rotation, velocities, forces, mass.
#include <quorel/gd_objet.h>

#include <cmath>

#include "sim/body_access.h"
#include "trace/trace.h"

namespace {

// Largest error accepted in a rotation matrix's rows and determinant.
constexpr double ROTATION_TOLERANCE = 1e-6;

// One NaN or infinity is enough to fail. The setters of velocity, force and torque drop such input
// here, before it can enter ODE and spread to the body's pose at the next step.
bool finite(double a, double b, double c) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

// ODE's vectors have a fourth real as padding, which is left out.
Vec3 vec3(const dReal* v) {
    return Vec3{v[0], v[1], v[2]};
}

// r is a rotation in ODE's layout of three rows of four; the quaternion comes back with w first.
Quaternion quaternionOf(const dReal* r) {
    dQuaternion q;
    dRtoQ(r, q);
    return Quaternion{q[0], q[1], q[2], q[3]};
}

// Each row takes four reals in ODE, the last one padding, so row i starts at 4 * i: element (1, 2)
// is r[6].
Matrix3 matrixOf(const dReal* r) {
    Matrix3 m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.m[i][j] = r[4 * i + j];
    return m;
}

// Whether m is a rotation: orthonormal rows, determinant +1.
bool isRotation(const Matrix3& m) {
    // Multiplies each row by each row: a row with itself has to give 1, two different rows 0. A
    // first row of (1.001, 0, 0) gives 1.002001 and is refused.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Needed besides the comparison below, which is false for NaN and would let it
            // through.
            if (!std::isfinite(m.m[i][j])) return false;
            const double dot = m.m[i][0] * m.m[j][0] + m.m[i][1] * m.m[j][1] + m.m[i][2] * m.m[j][2];
            if (std::fabs(dot - (i == j ? 1.0 : 0.0)) > ROTATION_TOLERANCE) return false;
        }
    const double det = m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
                       m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
                       m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);
    // Rows that passed the loop give a determinant near +1 or -1, so the sign decides: the mirror
    // with diagonal (1, 1, -1) gets this far and is refused.
    return det > 0;
}

}  // namespace

// read() is given two functions, one asking the ODE body and one taking the answer from an
// element_s. The getters below follow the same pattern.
Vec3 GD_Objet::position() const {
    return BodyAccess::read(
        *this, [](const BodyState& b) { return vec3(dBodyGetPosition(b.body)); },
        [](const element_s& e) {
            return Vec3{e.position[0], e.position[1], e.position[2]};
        });
}

// Both sources are matrices, so the quaternion is computed afresh. As q and -q are the same
// rotation, its sign can differ from the one given to setRotation().
Quaternion GD_Objet::rotation() const {
    return BodyAccess::read(
        *this, [](const BodyState& b) { return quaternionOf(dBodyGetRotation(b.body)); },
        [](const element_s& e) { return quaternionOf(e.rotation); });
}

Matrix3 GD_Objet::rotationMatrix() const {
    return BodyAccess::read(
        *this, [](const BodyState& b) { return matrixOf(dBodyGetRotation(b.body)); },
        [](const element_s& e) { return matrixOf(e.rotation); });
}

void GD_Objet::setRotation(const Quaternion& q) {
    // The length need not be 1: (2, 0, 0, 0) is scaled to (1, 0, 0, 0) below. A zero quaternion
    // has no direction to keep, and a NaN or an overflow in the squares shows up as a length that
    // is not finite.
    const double length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (!std::isfinite(length) || length == 0) {
        trace(TRACE_ERRORS, "setRotation: quaternion (%g, %g, %g, %g) ignored", q.w, q.x, q.y, q.z);
        return;
    }
    const dQuaternion unit = {q.w / length, q.x / length, q.y / length, q.z / length};
    // The flag is true for the two setters of rotation and false for those of velocity, force and
    // torque.
    BodyAccess::change(*this, true, [&](BodyState& b) { dBodySetQuaternion(b.body, unit); });
}

// Unlike a quaternion, a matrix that is off is refused instead of corrected, and the body keeps
// its rotation.
void GD_Objet::setRotation(const Matrix3& m) {
    if (!isRotation(m)) {
        trace(TRACE_ERRORS, "setRotation: a matrix that is not a rotation ignored");
        return;
    }
    dMatrix3 r = {m.m[0][0], m.m[0][1], m.m[0][2], 0,         m.m[1][0], m.m[1][1],
                  m.m[1][2], 0,         m.m[2][0], m.m[2][1], m.m[2][2], 0};
    BodyAccess::change(*this, true, [&](BodyState& b) { dBodySetRotation(b.body, r); });
}

// No velocity is taken from an element_s; that source answers zero.
Vec3 GD_Objet::linearVelocity() const {
    return BodyAccess::read(
        *this, [](const BodyState& b) { return vec3(dBodyGetLinearVel(b.body)); },
        [](const element_s&) { return Vec3{}; });
}

void GD_Objet::setLinearVelocity(double vx, double vy, double vz) {
    if (!finite(vx, vy, vz)) return;
    BodyAccess::change(*this, false, [&](BodyState& b) { dBodySetLinearVel(b.body, vx, vy, vz); });
}

Vec3 GD_Objet::angularVelocity() const {
    return BodyAccess::read(
        *this, [](const BodyState& b) { return vec3(dBodyGetAngularVel(b.body)); },
        [](const element_s&) { return Vec3{}; });
}

void GD_Objet::setAngularVelocity(double wx, double wy, double wz) {
    if (!finite(wx, wy, wz)) return;
    BodyAccess::change(*this, false, [&](BodyState& b) { dBodySetAngularVel(b.body, wx, wy, wz); });
}

// ODE sums the forces and clears them after a step, so a lasting push has to be added again before
// each one.
void GD_Objet::addForce(double fx, double fy, double fz) {
    if (!finite(fx, fy, fz)) return;
    BodyAccess::change(*this, false, [&](BodyState& b) { dBodyAddForce(b.body, fx, fy, fz); });
}

// The point is in world coordinates. Off the centre of mass the force also turns the body: 2 along
// y, applied 3 along x from the centre, adds a torque of 6 about z.
void GD_Objet::addForceAt(double fx, double fy, double fz, double px, double py, double pz) {
    if (!finite(fx, fy, fz) || !finite(px, py, pz)) return;
    BodyAccess::change(*this, false,
                       [&](BodyState& b) { dBodyAddForceAtPos(b.body, fx, fy, fz, px, py, pz); });
}

void GD_Objet::addTorque(double tx, double ty, double tz) {
    if (!finite(tx, ty, tz)) return;
    BodyAccess::change(*this, false, [&](BodyState& b) { dBodyAddTorque(b.body, tx, ty, tz); });
}

double GD_Objet::mass() const {
    return BodyAccess::read(
        *this,
        [](const BodyState& b) {
            dMass m;
            dBodyGetMass(b.body, &m);
            return static_cast<double>(m.mass);
        },
        [](const element_s&) { return 0.0; });
}

void GD_Objet::setFriction(double friction) {
    if (!(friction >= 0)) {
        trace(TRACE_ERRORS, "setFriction: %g is not a friction coefficient; ignored", friction);
        return;
    }
    // The surface belongs to a geometry, and a body can have several, hence changeShapes() and not
    // change().
    BodyAccess::changeShapes(*this, [&](BodyState& b) { surfaceFor(b.surface, b.geom).friction = friction; });
}

void GD_Objet::setBounce(double bounce) {
    // Both ends are allowed; NaN fails the comparisons and is refused.
    if (!(bounce >= 0 && bounce <= 1)) {
        trace(TRACE_ERRORS, "setBounce: %g is not between 0 and 1; ignored", bounce);
        return;
    }
    BodyAccess::changeShapes(*this, [&](BodyState& b) { surfaceFor(b.surface, b.geom).bounce = bounce; });
}

// A surface is made when friction or bounce is first set; until then the default is the answer.
double GD_Objet::friction() const {
    return BodyAccess::read(
        *this, [](const BodyState& b) { return b.surface ? b.surface->friction : DEFAULT_FRICTION; },
        [](const element_s&) { return DEFAULT_FRICTION; });
}

double GD_Objet::bounce() const {
    return BodyAccess::read(
        *this, [](const BodyState& b) { return b.surface ? b.surface->bounce : DEFAULT_BOUNCE; },
        [](const element_s&) { return DEFAULT_BOUNCE; });
}
