// Matrix helpers and the world-space planes of the camera's view volume.
// Pure single-precision arithmetic over caller-owned arrays: no state, no
// allocation, safe from any thread. Matrices are 16 floats, column-major
// (row i, column j at index i + 4j).
#pragma once

#include <quorel/records.h>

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
