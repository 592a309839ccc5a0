// Matrix helpers and the world-space planes of the camera's view volume.
// Pure single-precision arithmetic over caller-owned arrays: no state, no
// allocation, safe from any thread. Matrices are 16 floats, column-major
// (row i, column j at index i + 4j).
#pragma once

#include <quorel/records.h>

// The view volume of the viewer's window, the bounds its glFrustum takes and
// its requests carry: near 0.1, far 20.1, a square 0.1 x 0.1 at the near
// plane, so a field of 2 atan(0.5), about 53 degrees, both across and up,
// and an aspect of 1 whatever the window's shape (a window that is not
// square stretches the picture; the request stays the same). Tests and
// benchmarks read them from here.
constexpr float VIEW_LEFT = -0.05f, VIEW_RIGHT = 0.05f, VIEW_BOTTOM = -0.05f, VIEW_TOP = 0.05f;
constexpr float VIEW_NEAR = 0.1f, VIEW_FAR = 20.1f;

// Inverts src into dst by the adjugate and the determinant, without pivoting.
// dst may be src. Returns 0 when inverted, -1 when the determinant is exactly
// zero; dst then holds the unscaled adjugate.
int invert44(const float* src, float* dst);

// out = m * v for a column vector v of four floats. out may be v.
void mult44_41(const float* m, const float* v, float* out);

// *out = a . b over the first three floats of each.
void dotp31_31(const float* a, const float* b, float* out);

// out = a x b over the first three floats; out must not overlap a or b.
void crossp31_31(const float* a, const float* b, float* out);

// The six planes (near, far, top, bottom, right, left) of the view volume in
// world coordinates, from the inverse of the view matrix and the frustum
// bounds. Normals point out of the volume; near and far normals are unit for
// a rigid view matrix, side normals are not normalised.
frustum_s getFrustum(const float* inverse, float left, float right, float bottom, float top, float near,
                     float far);

// The camera's view matrix translate(0, 0, -distance) * rotate(phi, x) *
// rotate(theta, z), angles in degrees, the product glTranslatef and glRotatef
// form on the model-view stack.
void viewMatrix(float theta, float phi, float distance, float* out);
