#include "math/element_geometry.h"

#include <cmath>

namespace {

// The two free coordinates of each corner, in drawing order.
constexpr float kCornerSigns[PLAN_CORNER_COUNT][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};

// Solves a*x + b*y + c*z = d (p[0..3]) for the coordinate `solved` (0, 1 or
// 2) at the other two, u and v, in increasing coordinate order. The
// numerator d - ... is formed in double precision and rounded to float.
float solvePlane(const double* p, int solved, float u, float v) {
    double rest = p[3];
    int k = 0;
    for (int axis = 0; axis < 3; ++axis) {
        if (axis == solved) continue;
        rest -= p[axis] * (k++ == 0 ? u : v);
    }
    const float numerator = static_cast<float>(rest);
    return static_cast<float>(numerator / p[solved]);
}

}  // namespace

void elementFrame(const element_s& e, float out[16]) {
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 3; ++row)
            out[4 * column + row] = static_cast<float>(e.rotation[4 * row + column]);
        out[4 * column + 3] = 0.0f;
    }
    for (int row = 0; row < 3; ++row) out[12 + row] = static_cast<float>(e.position[row]);
    out[15] = 1.0f;
}

void elementColour(const element_s& e, float out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(e.couleur[i] / 255.0);
}

int planCorners(const element_s& e, float out[PLAN_CORNER_COUNT][3]) {
    const double* p = e.param;
    int solved;
    if (p[2] != 0.0)
        solved = 2;
    else if (p[0] == 0.0 && p[1] == 0.0)
        return 0;
    else
        solved = std::fabs(p[0]) >= std::fabs(p[1]) ? 0 : 1;
    for (int corner = 0; corner < PLAN_CORNER_COUNT; ++corner) {
        const float u = kCornerSigns[corner][0] * PLAN_HALF_SIZE;
        const float v = kCornerSigns[corner][1] * PLAN_HALF_SIZE;
        int k = 0;
        for (int axis = 0; axis < 3; ++axis) {
            if (axis == solved) continue;
            out[corner][axis] = k++ == 0 ? u : v;
        }
        out[corner][solved] = solvePlane(p, solved, u, v);
    }
    return PLAN_CORNER_COUNT;
}
