/*
 * Builds the camera's view matrix and the planes bounding what it sees in world space. viewMatrix
 * maps world to eye; invert44 turns such a matrix into the eye-to-world one getFrustum expects.
 * getFrustum carries eye-space directions and points through it and combines them by cross and dot
 * products. A plane is stored as normal n and offset w, where n . x + w is negative inside the
 * volume.
 */
#include "math/view_volume.h"

#include <cmath>

int invert44(const float* src, float* dst) {
    // t holds src row by row, t[4r + c] being row r, column c. This full copy is what lets dst be
    // src: dst is written while inputs are still needed.
    float t[16];
    for (int i = 0; i < 4; ++i) {
        t[i] = src[i * 4];
        t[i + 4] = src[i * 4 + 1];
        t[i + 8] = src[i * 4 + 2];
        t[i + 12] = src[i * 4 + 3];
    }

    // Pair products of the last two rows of t.
    float p[12];
    p[0] = t[10] * t[15];
    p[1] = t[11] * t[14];
    p[2] = t[9] * t[15];
    p[3] = t[11] * t[13];
    p[4] = t[9] * t[14];
    p[5] = t[10] * t[13];
    p[6] = t[8] * t[15];
    p[7] = t[11] * t[12];
    p[8] = t[8] * t[14];
    p[9] = t[10] * t[12];
    p[10] = t[8] * t[13];
    p[11] = t[9] * t[12];

    // dst[k] is the cofactor of t[k]. As t is row-major and dst column-major, equal indices
    // already transpose the cofactors into the adjugate: dst[1], row 1 of column 0, is the
    // cofactor of row 0, column 1.
    dst[0] = p[0] * t[5] + p[3] * t[6] + p[4] * t[7] - (p[1] * t[5] + p[2] * t[6] + p[5] * t[7]);
    dst[1] = p[1] * t[4] + p[6] * t[6] + p[9] * t[7] - (p[0] * t[4] + p[7] * t[6] + p[8] * t[7]);
    dst[2] = p[2] * t[4] + p[7] * t[5] + p[10] * t[7] - (p[3] * t[4] + p[6] * t[5] + p[11] * t[7]);
    dst[3] = p[5] * t[4] + p[8] * t[5] + p[11] * t[6] - (p[4] * t[4] + p[9] * t[5] + p[10] * t[6]);
    dst[4] = p[1] * t[1] + p[2] * t[2] + p[5] * t[3] - (p[0] * t[1] + p[3] * t[2] + p[4] * t[3]);
    dst[5] = p[0] * t[0] + p[7] * t[2] + p[8] * t[3] - (p[1] * t[0] + p[6] * t[2] + p[9] * t[3]);
    dst[6] = p[3] * t[0] + p[6] * t[1] + p[11] * t[3] - (p[2] * t[0] + p[7] * t[1] + p[10] * t[3]);
    dst[7] = p[4] * t[0] + p[9] * t[1] + p[10] * t[2] - (p[5] * t[0] + p[8] * t[1] + p[11] * t[2]);

    // Pair products of the first two rows of t.
    p[0] = t[2] * t[7];
    p[1] = t[3] * t[6];
    p[2] = t[1] * t[7];
    p[3] = t[3] * t[5];
    p[4] = t[1] * t[6];
    p[5] = t[2] * t[5];
    p[6] = t[0] * t[7];
    p[7] = t[3] * t[4];
    p[8] = t[0] * t[6];
    p[9] = t[2] * t[4];
    p[10] = t[0] * t[5];
    p[11] = t[1] * t[4];

    dst[8] = p[0] * t[13] + p[3] * t[14] + p[4] * t[15] - (p[1] * t[13] + p[2] * t[14] + p[5] * t[15]);
    dst[9] = p[1] * t[12] + p[6] * t[14] + p[9] * t[15] - (p[0] * t[12] + p[7] * t[14] + p[8] * t[15]);
    dst[10] = p[2] * t[12] + p[7] * t[13] + p[10] * t[15] - (p[3] * t[12] + p[6] * t[13] + p[11] * t[15]);
    dst[11] = p[5] * t[12] + p[8] * t[13] + p[11] * t[14] - (p[4] * t[12] + p[9] * t[13] + p[10] * t[14]);
    dst[12] = p[2] * t[10] + p[5] * t[11] + p[1] * t[9] - (p[4] * t[11] + p[0] * t[9] + p[3] * t[10]);
    dst[13] = p[8] * t[11] + p[0] * t[8] + p[7] * t[10] - (p[6] * t[10] + p[9] * t[11] + p[1] * t[8]);
    dst[14] = p[6] * t[9] + p[11] * t[11] + p[3] * t[8] - (p[10] * t[11] + p[2] * t[8] + p[7] * t[9]);
    dst[15] = p[10] * t[10] + p[4] * t[8] + p[9] * t[9] - (p[8] * t[9] + p[11] * t[10] + p[5] * t[8]);

    // Expansion along the first row of t, whose cofactors are dst[0] to dst[3]; it must precede
    // the scaling of dst.
    const float det = t[0] * dst[0] + t[1] * dst[1] + t[2] * dst[2] + t[3] * dst[3];
    if (det == 0.0f) return -1;
    const float inv = 1.0f / det;
    for (int i = 0; i < 16; ++i) dst[i] *= inv;
    return 0;
}

void mult44_41(const float* m, const float* v, float* out) {
    // The sums stay in r until v has been read in full; sidePlane and capPlane pass one array as
    // both v and out.
    float r[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        r[i] += m[i] * v[0];
        r[i] += m[i + 4] * v[1];
        r[i] += m[i + 8] * v[2];
        r[i] += m[i + 12] * v[3];
    }
    for (int i = 0; i < 4; ++i) out[i] = r[i];
}

void dotp31_31(const float* a, const float* b, float* out) {
    *out = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void crossp31_31(const float* a, const float* b, float* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

namespace {

// Plane through the eye containing the directions to two near-rectangle corners.
void sidePlane(const float* m, const float* eye, float xa, float ya, float xb, float yb, float near,
               float* plane) {
    // A fourth component of 0 makes these directions: m's translation drops out and the eye's
    // position enters through d alone.
    float a[4] = {xa, ya, -near, 0.0f};
    float b[4] = {xb, yb, -near, 0.0f};
    mult44_41(m, a, a);
    mult44_41(m, b, b);
    float n[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Corner order decides which way the normal faces. For the top plane, with m the identity and
    // the viewer's bounds, a = (0.05, 0.05, -0.1) and b = (-0.05, 0.05, -0.1) give n = (0, 0.01,
    // 0.005), up and outwards; swapped, it would face inwards.
    crossp31_31(a, b, n);
    float d;
    dotp31_31(eye, n, &d);
    plane[0] = n[0];
    plane[1] = n[1];
    plane[2] = n[2];
    plane[3] = -d;
}

// Plane with normal m * (0, 0, dirZ, 0) through the point m * (0, 0, pointZ, 1).
void capPlane(const float* m, float dirZ, float pointZ, float* plane) {
    float n[4] = {0.0f, 0.0f, dirZ, 0.0f};
    // The 1 lets m translate the point. With m the identity, the near plane comes out as (0, 0, 1,
    // 0.1), and a point at z = -1 gives -0.9, inside.
    float p[4] = {0.0f, 0.0f, pointZ, 1.0f};
    mult44_41(m, n, n);
    mult44_41(m, p, p);
    float d;
    dotp31_31(p, n, &d);
    plane[0] = n[0];
    plane[1] = n[1];
    plane[2] = n[2];
    plane[3] = -d;
}

}  // namespace

frustum_s getFrustum(const float* inverse, float left, float right, float bottom, float top, float near,
                     float far) {
    frustum_s f;
    // The inverse's translation column is the eye's world position, which the four side planes
    // share.
    const float eye[4] = {inverse[12], inverse[13], inverse[14], 0.0f};
    capPlane(inverse, 1.0f, -near, f.planes[PLANE_NEAR]);
    capPlane(inverse, -1.0f, -far, f.planes[PLANE_FAR]);
    sidePlane(inverse, eye, right, top, left, top, near, f.planes[PLANE_TOP]);
    sidePlane(inverse, eye, left, bottom, right, bottom, near, f.planes[PLANE_BOTTOM]);
    sidePlane(inverse, eye, right, bottom, right, top, near, f.planes[PLANE_RIGHT]);
    sidePlane(inverse, eye, left, top, left, bottom, near, f.planes[PLANE_LEFT]);
    return f;
}

// The translation is applied after both rotations, so the world origin stays `distance` ahead of
// the eye at whatever angles. With phi = -90 the third column is (0, 1, 0) up to rounding: world z
// points up the screen.
void viewMatrix(float theta, float phi, float distance, float* out) {
    const double toRadians = 3.14159265358979323846 / 180.0;
    const float ct = static_cast<float>(std::cos(theta * toRadians));
    const float st = static_cast<float>(std::sin(theta * toRadians));
    const float cp = static_cast<float>(std::cos(phi * toRadians));
    const float sp = static_cast<float>(std::sin(phi * toRadians));
    // Columns of Rx(phi) * Rz(theta), then the translation.
    const float m[16] = {ct,   cp * st, sp * st,   0.0f,  //
                         -st,  cp * ct, sp * ct,   0.0f,  //
                         0.0f, -sp,     cp,        0.0f,  //
                         0.0f, 0.0f,    -distance, 1.0f};
    for (int i = 0; i < 16; ++i) out[i] = m[i];
}
