// A body's pose and motion: position, rotation, velocities, forces, mass.
#include <quorel/body.h>

#include <cmath>

#include "sim/body_access.h"
#include "trace/trace.h"

namespace quorel {

namespace {

// Largest error accepted in a rotation matrix's rows and determinant.
constexpr double ROTATION_TOLERANCE = 1e-6;

bool finite(double a, double b, double c) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

// ODE returns a pointer into the body's own storage, so the values are copied out while the caller
// still holds the lock.
Vec3 vec3(const dReal* v) {
    return Vec3{v[0], v[1], v[2]};
}

// Takes ODE's 3x4 matrix layout, which the record's rotation shares, so the same conversion serves
// a live body and a last record. The scalar part w comes first, as in ODE.
Quaternion quaternionOf(const dReal* r) {
    dQuaternion q;
    dRtoQ(r, q);
    return Quaternion{q[0], q[1], q[2], q[3]};
}

Matrix3 matrixOf(const dReal* r) {
    Matrix3 m;
    // ODE pads each row to four numbers, hence the stride: m[1][2] comes from r[6].
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.m[i][j] = r[4 * i + j];
    return m;
}

// Whether m is a rotation: orthonormal rows, determinant +1.
bool isRotation(const Matrix3& m) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Needed before the tolerance test, because a NaN compares false with any bound and
            // would pass it. The loops reach all nine entries before the function can return true.
            if (!std::isfinite(m.m[i][j])) return false;
            // Row i times row j has to be 1 on the diagonal and 0 elsewhere. A matrix scaled by
            // 1.001 gives 1.002001 on the diagonal, 0.002 off, and is refused.
            const double dot = m.m[i][0] * m.m[j][0] + m.m[i][1] * m.m[j][1] + m.m[i][2] * m.m[j][2];
            if (std::fabs(dot - (i == j ? 1.0 : 0.0)) > ROTATION_TOLERANCE) return false;
        }
    // Orthonormal rows leave a determinant close to +1 or -1, so its sign is enough: diag(1, 1,
    // -1), a mirror, gives -1 and is refused.
    const double det = m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
                       m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
                       m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);
    return det > 0;
}

}  // namespace

// While the world is open the pose comes from ODE, and afterwards from the last record, so a body
// can still tell where it ended.
Vec3 Body::position() const {
    return BodyAccess::read(
        *this, [](const BodyState& b) { return vec3(dBodyGetPosition(b.body)); },
        [](const element_s& e) {
            return Vec3{e.position[0], e.position[1], e.position[2]};
        });
}

// The quaternion is rebuilt from the matrix, so its sign may differ from the one set: after
// setRotation() with (-1, 0, 0, 0) this returns (1, 0, 0, 0), the same rotation.
Quaternion Body::rotation() const {
    return BodyAccess::read(
        *this, [](const BodyState& b) { return quaternionOf(dBodyGetRotation(b.body)); },
        [](const element_s& e) { return quaternionOf(e.rotation); });
}

Matrix3 Body::rotationMatrix() const {
    return BodyAccess::read(
        *this, [](const BodyState& b) { return matrixOf(dBodyGetRotation(b.body)); },
        [](const element_s& e) { return matrixOf(e.rotation); });
}

// Any finite, non-zero length is accepted and divided out: (2, 0, 0, 0) becomes (1, 0, 0, 0). The
// zero quaternion has no direction to scale and is refused.
Status Body::setRotation(const Quaternion& q) {
    const double length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (!std::isfinite(length) || length == 0)
        return Status::failure(
            formatted("setRotation: quaternion (%g, %g, %g, %g) is not a rotation", q.w, q.x, q.y, q.z));
    const dQuaternion unit = {q.w / length, q.x / length, q.y / length, q.z / length};
    BodyAccess::change(*this, true, [&](BodyState& b) { dBodySetQuaternion(b.body, unit); });
    return Status();
}

// Unlike the quaternion form, this does not rescale its input: a matrix outside the tolerance is
// an error and leaves the body untouched.
Status Body::setRotation(const Matrix3& m) {
    if (!isRotation(m))
        return Status::failure(formatted(
            "setRotation: matrix (%g %g %g, %g %g %g, %g %g %g) is not a rotation", m.m[0][0], m.m[0][1],
            m.m[0][2], m.m[1][0], m.m[1][1], m.m[1][2], m.m[2][0], m.m[2][1], m.m[2][2]));
    dMatrix3 r = {m.m[0][0], m.m[0][1], m.m[0][2], 0,         m.m[1][0], m.m[1][1],
                  m.m[1][2], 0,         m.m[2][0], m.m[2][1], m.m[2][2], 0};
    BodyAccess::change(*this, true, [&](BodyState& b) { dBodySetRotation(b.body, r); });
    return Status();
}

// The velocity is zero once the world is gone, whatever the last record holds.
Vec3 Body::linearVelocity() const {
    return BodyAccess::read(
        *this, [](const BodyState& b) { return vec3(dBodyGetLinearVel(b.body)); },
        [](const element_s&) { return Vec3{}; });
}

Status Body::setLinearVelocity(double vx, double vy, double vz) {
    if (!finite(vx, vy, vz))
        return Status::failure(
            formatted("setLinearVelocity: linear velocity (%g, %g, %g) is not finite", vx, vy, vz));
    // Passes false for `moved`: the pose stays the same until a step integrates the new velocity,
    // so the record is not marked dirty.
    BodyAccess::change(*this, false, [&](BodyState& b) { dBodySetLinearVel(b.body, vx, vy, vz); });
    return Status();
}

Vec3 Body::angularVelocity() const {
    return BodyAccess::read(
        *this, [](const BodyState& b) { return vec3(dBodyGetAngularVel(b.body)); },
        [](const element_s&) { return Vec3{}; });
}

Status Body::setAngularVelocity(double wx, double wy, double wz) {
    if (!finite(wx, wy, wz))
        return Status::failure(
            formatted("setAngularVelocity: angular velocity (%g, %g, %g) is not finite", wx, wy, wz));
    BodyAccess::change(*this, false, [&](BodyState& b) { dBodySetAngularVel(b.body, wx, wy, wz); });
    return Status();
}

// ODE adds forces up until the next step and then clears them. Two calls before a step therefore
// sum, and a lasting push has to be repeated for each step.
Status Body::addForce(double fx, double fy, double fz) {
    if (!finite(fx, fy, fz))
        return Status::failure(formatted("addForce: force (%g, %g, %g) is not finite", fx, fy, fz));
    BodyAccess::change(*this, false, [&](BodyState& b) { dBodyAddForce(b.body, fx, fy, fz); });
    return Status();
}

// Force and point are in world coordinates. Off the centre of mass the force also turns the body:
// with the body at the origin, (0, 0, 1) at (1, 0, 0) adds the torque (0, -1, 0).
Status Body::addForceAt(double fx, double fy, double fz, double px, double py, double pz) {
    if (!finite(fx, fy, fz) || !finite(px, py, pz))
        return Status::failure(formatted("addForceAt: force (%g, %g, %g) at (%g, %g, %g) is not finite", fx,
                                         fy, fz, px, py, pz));
    BodyAccess::change(*this, false,
                       [&](BodyState& b) { dBodyAddForceAtPos(b.body, fx, fy, fz, px, py, pz); });
    return Status();
}

Status Body::addTorque(double tx, double ty, double tz) {
    if (!finite(tx, ty, tz))
        return Status::failure(formatted("addTorque: torque (%g, %g, %g) is not finite", tx, ty, tz));
    BodyAccess::change(*this, false, [&](BodyState& b) { dBodyAddTorque(b.body, tx, ty, tz); });
    return Status();
}

double Body::mass() const {
    return BodyAccess::read(
        *this,
        [](const BodyState& b) {
            dMass m;
            dBodyGetMass(b.body, &m);
            return static_cast<double>(m.mass);
        },
        [](const element_s&) { return 0.0; });
}

Status Body::setFriction(double friction) {
    // The negated test refuses NaN as well as negatives. Infinity passes, and addContacts() turns
    // it into ODE's dInfinity.
    if (!(friction >= 0))
        return Status::failure(formatted("setFriction: %g is not a friction coefficient", friction));
    BodyAccess::changeShapes(*this, [&](BodyState& b) {
        // surfaceFor() creates the surface on first use and attaches it to b.geom alone, with the
        // bounce left at its default. The hidden geoms have to be pointed at the same surface, or
        // surfaceOf() would give their contacts the default one.
        surfaceFor(b.surface, b.geom).friction = friction;
        for (dGeomID g : b.hidden) dGeomSetData(g, b.surface.get());
    });
    return Status();
}

// Both ends of the range are allowed. In a contact combine() takes the larger bounce of the two
// surfaces, so 0.2 against 0.6 bounces with 0.6.
Status Body::setBounce(double bounce) {
    if (!(bounce >= 0 && bounce <= 1))
        return Status::failure(formatted("setBounce: %g is not between 0 and 1", bounce));
    BodyAccess::changeShapes(*this, [&](BodyState& b) {
        surfaceFor(b.surface, b.geom).bounce = bounce;
        for (dGeomID g : b.hidden) dGeomSetData(g, b.surface.get());
    });
    return Status();
}

// Reads the body's first state, which speaks for the others since setFriction() writes the same
// value to every shape. A body without a surface of its own has the default.
double Body::friction() const {
    return BodyAccess::read(
        *this, [](const BodyState& b) { return b.surface ? b.surface->friction : DEFAULT_FRICTION; },
        [](const element_s&) { return DEFAULT_FRICTION; });
}

double Body::bounce() const {
    return BodyAccess::read(
        *this, [](const BodyState& b) { return b.surface ? b.surface->bounce : DEFAULT_BOUNCE; },
        [](const element_s&) { return DEFAULT_BOUNCE; });
}

}  // namespace quorel
