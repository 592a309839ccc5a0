/*
 * Checks the six planes of the camera's view volume and the small matrix and vector helpers used
 * to get them. A view matrix is inverted, the planes are taken from the inverse, and they are
 * compared with known numbers or evaluated at points given in eye coordinates. A plane's value is
 * positive outside the volume and negative inside. Matrices are column-major, and the inversion
 * and the matrix-vector product must also work in place.
 */
#include "math/view_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The length of (0.01, 0, 0.005), the side normals of the identity camera: sqrt(0.0001 +
// 0.000025). Rotating the camera does not change it.
constexpr float kSideNormalLength = 0.0111803f;

frustum_s planesFor(const float* view) {
    float inverse[16];
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(invert44(view, inverse), 0);
    return getFrustum(inverse, VIEW_LEFT, VIEW_RIGHT, VIEW_BOTTOM, VIEW_TOP, VIEW_NEAR, VIEW_FAR);
}

float evalPlane(const float* p, const float* x) {
    return p[0] * x[0] + p[1] * x[1] + p[2] * x[2] + p[3];
}

float normalLength(const float* p) {
    return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
}

// Compares within an absolute 1e-6, or two single-precision steps of the
// expected value where those are wider (a d of 12.1 is 1e-6 per step).
void expectPlanes(const frustum_s& f, const float expected[6][4]) {
    // In the order of the plane indices, as the expected rows must be too.
    const char* names[6] = {"near", "far", "top", "bottom", "right", "left"};
    for (int p = 0; p < 6; ++p)
        for (int k = 0; k < 4; ++k) {
            const float e = expected[p][k];
            // The gap to the next larger float. For 12.1 twice this gap is about 1.9e-6, wider
            // than the fixed 1e-6.
            const float ulp = std::nextafter(std::fabs(e), INFINITY) - std::fabs(e);
            EXPECT_NEAR(f.planes[p][k], e, std::max(1e-6f, 2 * ulp)) << names[p] << "[" << k << "]";
        }
}

TEST(ViewVolume, IdentityCameraPlanes) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const frustum_s f = planesFor(identity);
    const float expected[6][4] = {{0, 0, 1, 0.1f},        {0, 0, -1, -20.1f},    {0, 0.01f, 0.005f, 0},
                                  {0, -0.01f, 0.005f, 0}, {0.01f, 0, 0.005f, 0}, {-0.01f, 0, 0.005f, 0}};
    expectPlanes(f, expected);
    // Relies on the four side planes having consecutive indices from top to left.
    for (int p = PLANE_TOP; p <= PLANE_LEFT; ++p) {
        EXPECT_EQ(f.planes[p][3], 0.0f);
        // The comparison above accepts either zero, so the sign is checked separately; the two
        // zeros differ in their bits.
        EXPECT_TRUE(std::signbit(f.planes[p][3])) << "side plane " << p << " d is a negative zero";
    }
    std::uint8_t bytes[FRUSTUM_WIRE_SIZE];
    encodeFrustum(f, bytes);
    const std::uint8_t one[4] = {0x00, 0x00, 0x80, 0x3F};
    // Byte 8 is where the third float of the near plane starts, the z of its normal, which is 1.0
    // in little-endian order.
    EXPECT_EQ(0, std::memcmp(bytes + 8, one, 4));
}

// Tilted by 30 degrees at distance 8, the eye is at (0, -8 * sin 30, 8 * cos 30) = (0, -4, 6.928),
// the last column of the inverse. The camera looks at the origin, so each d follows from the
// distance alone: near 0.1 - 8 = -7.9, far 8 - 20.1 = -12.1, sides -0.005 * 8 = -0.04.
TEST(ViewVolume, StartupCameraPlanes) {
    float view[16];
    viewMatrix(0, -30, 8, view);
    const float expectedView[16] = {1, 0, 0, 0, 0, 0.8660254f, -0.5f, 0, 0, 0.5f, 0.8660254f, 0, 0, 0, -8, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(view[i], expectedView[i], 1e-6f) << i;

    float inverse[16];
    ASSERT_EQ(invert44(view, inverse), 0);
    const float expectedInverse[16] = {1, 0,     0,          0, 0, 0.8660254f, 0.5f,      0,
                                       0, -0.5f, 0.8660254f, 0, 0, -4,         6.928203f, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(inverse[i], expectedInverse[i], 1e-6f) << i;

    const frustum_s f =
        getFrustum(inverse, VIEW_LEFT, VIEW_RIGHT, VIEW_BOTTOM, VIEW_TOP, VIEW_NEAR, VIEW_FAR);
    const float expected[6][4] = {
        {0, -0.5f, 0.8660254f, -7.9f},         {0, 0.5f, -0.8660254f, -12.1f},
        {0, 0.0061603f, 0.0093301f, -0.04f},   {0, -0.0111603f, -0.00066987f, -0.04f},
        {0.01f, -0.0025f, 0.0043301f, -0.04f}, {-0.01f, -0.0025f, 0.0043301f, -0.04f}};
    expectPlanes(f, expected);
}

// The same rule at distance 0.5 gives -0.4, -19.6 and -0.0025, while the normals stay those of the
// identity camera.
TEST(ViewVolume, CameraStraightAbovePlanes) {
    float view[16];
    viewMatrix(0, 0, 0.5f, view);
    const frustum_s f = planesFor(view);
    const float expected[6][4] = {{0, 0, 1, -0.4f},
                                  {0, 0, -1, -19.6f},
                                  {0, 0.01f, 0.005f, -0.0025f},
                                  {0, -0.01f, 0.005f, -0.0025f},
                                  {0.01f, 0, 0.005f, -0.0025f},
                                  {-0.01f, 0, 0.005f, -0.0025f}};
    expectPlanes(f, expected);
}

struct Camera {
    float theta, phi, distance;
};

const Camera kCameras[] = {
    {0, -30, 8}, {0, 0, 0.5f}, {0, -90, 24}, {359, -45, 3}, {90, -1, 1}, {180, -89, 12.5f}, {271, -60, 20.1f},
};

// A camera's inverse view matrix and the planes of its view volume.
struct CameraVolume {
    float inverse[16];
    frustum_s f;

    explicit CameraVolume(const Camera& c) {
        float view[16];
        viewMatrix(c.theta, c.phi, c.distance, view);
        EXPECT_EQ(invert44(view, inverse), 0);
        f = getFrustum(inverse, VIEW_LEFT, VIEW_RIGHT, VIEW_BOTTOM, VIEW_TOP, VIEW_NEAR, VIEW_FAR);
    }

    // Value of plane p at the point (x, y, z) given in eye coordinates.
    float at(int p, float x, float y, float z) const {
        const float v[4] = {x, y, z, 1};
        float world[4];
        mult44_41(inverse, v, world);
        return evalPlane(f.planes[p], world);
    }
};

// A macro and not a function, because the trace lasts only as long as the scope it is declared in,
// which has to be the loop body of the test.
#define TRACE_CAMERA(c) SCOPED_TRACE(testing::Message() << (c).theta << " " << (c).phi << " " << (c).distance)

// At eye point (0, 0, -1) the near plane gives -1 + 0.1 = -0.9, the far plane 1 - 20.1 = -19.1,
// and each side plane 0.005 * -1 = -0.005.
TEST(ViewVolume, PointOneUnitAheadIsInsideAtKnownDepths) {
    for (const Camera& c : kCameras) {
        TRACE_CAMERA(c);
        const CameraVolume v(c);
        EXPECT_NEAR(v.at(PLANE_NEAR, 0, 0, -1), -0.9f, 1e-5f);
        EXPECT_NEAR(v.at(PLANE_FAR, 0, 0, -1), -19.1f, 1e-5f);
        for (int p = PLANE_TOP; p <= PLANE_LEFT; ++p)
            EXPECT_NEAR(v.at(p, 0, 0, -1), -0.005f, 1e-6f) << "side plane " << p;
    }
}

TEST(ViewVolume, PointsOutsideAreOutside) {
    for (const Camera& c : kCameras) {
        TRACE_CAMERA(c);
        const CameraVolume v(c);
        // `plane` names the one plane the point must be beyond; the others are not looked at. For
        // (0, 1, -1) the top plane gives 0.01 - 0.005 = 0.005.
        struct Outside {
            float x, y, z;
            int plane;
        } points[] = {
            {0, 0, 1, PLANE_NEAR},   {0, 0, -0.05f, PLANE_NEAR}, {0, 0, -21, PLANE_FAR},
            {0, 1, -1, PLANE_TOP},   {0, -1, -1, PLANE_BOTTOM},  {1, 0, -1, PLANE_RIGHT},
            {-1, 0, -1, PLANE_LEFT},
        };
        for (const Outside& o : points)
            EXPECT_GT(v.at(o.plane, o.x, o.y, o.z), 0.0f) << o.x << " " << o.y << " " << o.z;
    }
}

TEST(ViewVolume, NearCornersLieOnTheirSidePlanes) {
    for (const Camera& c : kCameras) {
        TRACE_CAMERA(c);
        const CameraVolume v(c);
        // Each corner of the near rectangle is shared by two side planes and the near plane, so
        // all three values must vanish there.
        struct Corner {
            float x, y;
            int planeA, planeB;
        } corners[] = {{VIEW_RIGHT, VIEW_TOP, PLANE_TOP, PLANE_RIGHT},
                       {VIEW_LEFT, VIEW_TOP, PLANE_TOP, PLANE_LEFT},
                       {VIEW_LEFT, VIEW_BOTTOM, PLANE_BOTTOM, PLANE_LEFT},
                       {VIEW_RIGHT, VIEW_BOTTOM, PLANE_BOTTOM, PLANE_RIGHT}};
        for (const Corner& k : corners) {
            // The side planes' values are scaled by their unnormalised normals.
            EXPECT_NEAR(v.at(k.planeA, k.x, k.y, -VIEW_NEAR) / kSideNormalLength, 0.0f, 1e-5f);
            EXPECT_NEAR(v.at(k.planeB, k.x, k.y, -VIEW_NEAR) / kSideNormalLength, 0.0f, 1e-5f);
            EXPECT_NEAR(v.at(PLANE_NEAR, k.x, k.y, -VIEW_NEAR), 0.0f, 1e-5f);
        }
    }
}

// Only the near and far planes have unit normals, so only their values are true distances; a side
// plane's value must be divided by its normal's length first.
TEST(ViewVolume, NormalLengths) {
    for (const Camera& c : kCameras) {
        TRACE_CAMERA(c);
        const frustum_s f = CameraVolume(c).f;
        EXPECT_NEAR(normalLength(f.planes[PLANE_NEAR]), 1.0f, 1e-6f);
        EXPECT_NEAR(normalLength(f.planes[PLANE_FAR]), 1.0f, 1e-6f);
        for (int p = PLANE_TOP; p <= PLANE_LEFT; ++p)
            EXPECT_NEAR(normalLength(f.planes[p]), kSideNormalLength, 1e-7f) << p;
    }
}

TEST(Invert44, KnownMatrices) {
    // In the singular case the last four entries are the sum of the first eight taken in fours, so
    // the determinant is 0; the call returns -1 but still writes the adjugate. The tiny diagonal
    // has a determinant near 1e-36 and must still be inverted, which rules out a coarse threshold
    // for zero. Its tolerance of 1e3 is one millionth of the expected 1e9.
    struct Case {
        const char* name;
        float source[16];
        int result;
        float expected[16];
        float tolerance;
    } cases[] = {
        {"identity",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         0,
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         0},
        {"zero", {0}, -1, {0}, 0},
        {"singular keeps adjugate",
         {1, 2, 0, 3, -1, 1, 2, 0, 2, 0, 1, 1, 0, 3, 2, 3},
         -1,
         {7, 7, 0, -7, 13, 13, 0, -13, -3, -3, 0, 3, -11, -11, 0, 11},
         0},
        {"tiny diagonal",
         {1e-9f, 0, 0, 0, 0, 1e-9f, 0, 0, 0, 0, 1e-9f, 0, 0, 0, 0, 1e-9f},
         0,
         {1e9f, 0, 0, 0, 0, 1e9f, 0, 0, 0, 0, 1e9f, 0, 0, 0, 0, 1e9f},
         1e3f},
        {"translation",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, -4, 5, 1},
         0,
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -3, 4, -5, 1},
         0},
        {"scale and shear",
         {2, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1},
         0,
         {0.5f, 0, 0, 0, -0.125f, 0.25f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1},
         1e-7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float out[16];
        EXPECT_EQ(invert44(c.source, out), c.result);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(out[i], c.expected[i], c.tolerance) << i;

        float inPlace[16];
        std::memcpy(inPlace, c.source, sizeof inPlace);
        // Source and result are the same array, so every input must be read before it is
        // overwritten. The comparison is bit for bit with the separate result, in the failing
        // cases too.
        EXPECT_EQ(invert44(inPlace, inPlace), c.result);
        EXPECT_EQ(0, std::memcmp(inPlace, out, sizeof out)) << "in place differs";
    }
}

TEST(VectorHelpers, ProductsAndInPlaceMultiply) {
    // The fourth entries must be ignored: counted in the dot product, they would add 10000 to the
    // 32.
    const float a[4] = {1, 2, 3, 100}, b[4] = {4, 5, 6, 100};
    float cross[4] = {0, 0, 0, 42};
    crossp31_31(a, b, cross);
    EXPECT_EQ(cross[0], -3);
    EXPECT_EQ(cross[1], 6);
    EXPECT_EQ(cross[2], -3);
    EXPECT_EQ(cross[3], 42) << "the fourth float is not written";
    float dot = 0;
    dotp31_31(a, b, &dot);
    EXPECT_EQ(dot, 32);

    const float m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    float v[4] = {1, -1, 2, 0.5f};
    float separate[4];
    mult44_41(m, v, separate);
    // Each sum takes one entry from every column, such as m[0], m[4], m[8] and m[12] for the
    // first, which gives 20.5.
    const float expected[4] = {1 - 5 + 18 + 6.5f, 2 - 6 + 20 + 7, 3 - 7 + 22 + 7.5f, 4 - 8 + 24 + 8};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(separate[i], expected[i]);
    // Storing the first result directly into v would spoil the other three, so the product has to
    // be complete before it is written.
    mult44_41(m, v, v);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], expected[i]);
}

}  // namespace
