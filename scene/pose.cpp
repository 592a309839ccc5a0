/*
 * Carries poses between frames: compose and inverse turn positions through rotate, which applies
 * the matrix from rotationMatrix, while rotations stay quaternions. Nothing here renormalises, so
 * unit length rests on the inputs.
 */
#include "pose.h"

namespace scene {

namespace {

// The Hamilton product a * b of two quaternions (w, x, y, z).
void multiply(const double a[4], const double b[4], double out[4]) {
    // All four are computed before out is written, so out may be the same array as a or b.
    const double w = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    const double x = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    const double y = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    const double z = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
}

}  // namespace

void rotate(const double q[4], const double v[3], double out[3]) {
    double m[9];
    rotationMatrix(q, m);
    // v is read again for each component, so out must not overlap v.
    for (int i = 0; i < 3; ++i) out[i] = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
}

void rotationMatrix(const double q[4], double out[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    out[0] = 1 - 2 * (y * y + z * z);
    out[1] = 2 * (x * y - w * z);
    out[2] = 2 * (x * z + w * y);
    out[3] = 2 * (x * y + w * z);
    out[4] = 1 - 2 * (x * x + z * z);
    out[5] = 2 * (y * z - w * x);
    out[6] = 2 * (x * z - w * y);
    out[7] = 2 * (y * z + w * x);
    out[8] = 1 - 2 * (x * x + y * y);
}

Pose compose(const Pose& outer, const Pose& inner) {
    Pose out;
    double turned[3];
    rotate(outer.rotation, inner.position, turned);
    // With outer at (1, 0, 0) turned 90 degrees about z, inner position (1, 0, 0) turns to (0, 1,
    // 0) and lands at (1, 1, 0).
    for (int i = 0; i < 3; ++i) out.position[i] = outer.position[i] + turned[i];
    multiply(outer.rotation, inner.rotation, out.rotation);
    return out;
}

Pose inverse(const Pose& p) {
    Pose out;
    out.rotation[0] = p.rotation[0];
    // The conjugate undoes the rotation only for a unit quaternion.
    for (int i = 1; i < 4; ++i) out.rotation[i] = -p.rotation[i];
    double turned[3];
    rotate(out.rotation, p.position, turned);
    for (int i = 0; i < 3; ++i) out.position[i] = -turned[i];
    return out;
}

// Compares without tolerance: rotation (-1, 0, 0, 0) also turns nothing, yet gives false.
bool isIdentity(const Pose& p) {
    return p.position[0] == 0 && p.position[1] == 0 && p.position[2] == 0 && p.rotation[0] == 1 &&
           p.rotation[1] == 0 && p.rotation[2] == 0 && p.rotation[3] == 0;
}

}  // namespace scene
