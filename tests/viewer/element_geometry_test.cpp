/*
 * Checks the conversions from a single element record to the floats used for drawing: its 4 x 4
 * frame, the corners of a plane and its colour. Each test starts from a zeroed record and fills in
 * the fields it needs, some with values that must not affect the result. Plane corners are
 * compared with a table of worked cases, then put back into the plane's equation for a general
 * slope.
 */
#include "math/element_geometry.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quorel;

namespace {

element_s blank() {
    element_s e;
    std::memset(&e, 0, sizeof e);
    return e;
}

TEST(ElementGeometry, FrameMatrixTakesRotationRowsAndPosition) {
    element_s e = blank();
    const double position[3] = {1.5, -2.25, 3.0};
    for (int i = 0; i < 3; ++i) e.position[i] = position[i];
    // Row i of the rotation is 10*i + column; the fourth entries are noise.
    for (int row = 0; row < 3; ++row) {
        // Each entry names its own place, so a transposed matrix would show: row 1, column 2 holds
        // 12.5 and must land in m[9].
        for (int column = 0; column < 3; ++column) e.rotation[4 * row + column] = 10 * row + column + 0.5;
        e.rotation[4 * row + 3] = 999.0;
    }
    float m[16];
    elementFrame(e, m);
    // Column by column: each group of four is one column of the rotation, and the position fills
    // entries 12 to 14.
    const float expected[16] = {0.5f, 10.5f, 20.5f, 0, 1.5f, 11.5f,  21.5f, 0,
                                2.5f, 12.5f, 22.5f, 0, 1.5f, -2.25f, 3.0f,  1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], expected[i]) << "entry " << i;
}

TEST(ElementGeometry, FrameMatrixRoundsDoublesToFloat) {
    element_s e = blank();
    e.position[0] = 0.1;
    e.rotation[0] = 1.0 / 3.0;
    float m[16];
    elementFrame(e, m);
    EXPECT_EQ(m[0], static_cast<float>(1.0 / 3.0));
    EXPECT_EQ(m[12], 0.1f);
}

struct PlaneCase {
    const char* name;
    // The plane is a*x + b*y + c*z = d, with a normal that need not have unit length.
    double a, b, c, d;
    int corners;
    float expected[4][3];
};

// Corners span -4 to 4 on two axes and the third is solved from the equation. For "both slopes", z
// = 1 - 0.5x + 0.25y, which gives 0 at (4, 4) and 4 at (-4, 4). When c is 0, the larger of a and b
// in magnitude picks the axis solved for, and a tie goes to x. With no normal there are no
// corners.
const PlaneCase kPlanes[] = {
    {"ground z = 0", 0, 0, 1, 0, 4, {{4, 4, 0}, {-4, 4, 0}, {-4, -4, 0}, {4, -4, 0}}},
    {"tilted a = 0.1", 0.1, 0, 1, 0, 4, {{4, 4, -0.4f}, {-4, 4, 0.4f}, {-4, -4, 0.4f}, {4, -4, -0.4f}}},
    {"raised and scaled 2z = 3", 0, 0, 2, 3, 4, {{4, 4, 1.5f}, {-4, 4, 1.5f}, {-4, -4, 1.5f}, {4, -4, 1.5f}}},
    {"downward normal -z = 1", 0, 0, -1, 1, 4, {{4, 4, -1}, {-4, 4, -1}, {-4, -4, -1}, {4, -4, -1}}},
    {"both slopes", 0.5, -0.25, 1, 1, 4, {{4, 4, 0}, {-4, 4, 4}, {-4, -4, 2}, {4, -4, -2}}},
    {"vertical, solved for x", 2, 1, 0, 2, 4, {{-1, 4, 4}, {3, -4, 4}, {3, -4, -4}, {-1, 4, -4}}},
    {"vertical, solved for y", 0.5, -1, 0, 1, 4, {{4, 1, 4}, {-4, -3, 4}, {-4, -3, -4}, {4, 1, -4}}},
    {"vertical, equal magnitudes solve for x",
     -1,
     1,
     0,
     0,
     4,
     {{4, 4, 4}, {-4, -4, 4}, {-4, -4, -4}, {4, 4, -4}}},
    {"no normal", 0, 0, 0, 5, 0, {}},
};

TEST(ElementGeometry, PlaneCorners) {
    for (const PlaneCase& c : kPlanes) {
        SCOPED_TRACE(c.name);
        element_s e = blank();
        e.type = TYPE_PLAN;
        e.param[0] = c.a;
        e.param[1] = c.b;
        e.param[2] = c.c;
        e.param[3] = c.d;
        // Position and rotation play no part.
        e.position[0] = 7;
        e.rotation[1] = 3;
        float corners[PLAN_CORNER_COUNT][3];
        // Stops the case on a wrong count, because the loop below reads that many corners.
        ASSERT_EQ(planCorners(e, corners), c.corners);
        for (int i = 0; i < c.corners; ++i)
            for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(corners[i][k], c.expected[i][k]) << i << "," << k;
    }
}

TEST(ElementGeometry, PlaneCornersLieOnThePlane) {
    element_s e = blank();
    const double p[4] = {0.3, -0.7, 0.2, 0.9};
    for (int i = 0; i < 4; ++i) e.param[i] = p[i];
    float corners[PLAN_CORNER_COUNT][3];
    ASSERT_EQ(planCorners(e, corners), PLAN_CORNER_COUNT);
    // The corners have been rounded to float, so the equation holds only to within a tolerance.
    for (auto& q : corners) EXPECT_NEAR(p[0] * q[0] + p[1] * q[1] + p[2] * q[2], p[3], 1e-5);
}

TEST(ElementGeometry, ColourBytesToIntensities) {
    element_s e = blank();
    e.couleur[0] = 255;
    e.couleur[1] = 0;
    e.couleur[2] = 128;
    float colour[3];
    elementColour(e, colour);
    EXPECT_EQ(colour[0], 1.0f);
    EXPECT_EQ(colour[1], 0.0f);
    EXPECT_EQ(colour[2], static_cast<float>(128 / 255.0));
}

}  // namespace
