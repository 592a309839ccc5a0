// Which spheres meet a request's view volume.
#include "culling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "snapshot.h"
#include "view_volume.h"
#include "viewer_peer.h"

namespace {

// The viewer's volume for the identity view matrix: the eye at the origin
// looking along -z, near 0.1, far 20.1, a 90 degree wide square field.
frustum_s identityRequest() {
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return getFrustum(identity, -0.05f, 0.05f, -0.05f, 0.05f, 0.1f, 20.1f);
}

bool meets(const frustum_s& f, float x, float y, float z, float r) {
    const float s[SPHERE_FLOATS] = {x, y, z, r};
    return sphereMeetsVolume(prepareCullVolume(f), s);
}

TEST(Culling, SpheresAgainstEachPlaneOfTheVolume) {
    // The right plane is 2x + z = 0 scaled: a point (x, 0, -5) lies
    // (2x - 5) / sqrt(5) outside it.
    const float outside06 = (0.6f * std::sqrt(5.0f) + 5) / 2;
    struct Case {
        const char* what;
        float x, y, z, r;
        bool meets;
    } cases[] = {
        {"inside, on the axis", 0, 0, -5, 0.1f, true},
        {"behind the eye", 0, 0, 1, 0.5f, false},
        {"in front of near", 0, 0, -0.05f, 0.01f, false},
        {"beyond far", 0, 0, -21, 0.5f, false},
        {"above the top plane", 0, 6, -5, 0.5f, false},
        {"below the bottom plane", 0, -6, -5, 0.5f, false},
        {"right of the right plane", 6, 0, -5, 0.5f, false},
        {"left of the left plane", -6, 0, -5, 0.5f, false},
        {"straddling far", 0, 0, -20.3f, 0.5f, true},
        {"straddling the right plane", 2.5f, 0, -5, 0.5f, true},
        {"centre outside the right plane, sphere across it", outside06, 0, -5, 0.65f, true},
        {"just outside the right plane", outside06, 0, -5, 0.55f, false},
        {"straddling near", 0, 0, 0, 0.2f, true},
        {"huge sphere around the eye", 0, 0, 0, 100, true},
    };
    const frustum_s f = identityRequest();
    for (const Case& c : cases) EXPECT_EQ(meets(f, c.x, c.y, c.z, c.r), c.meets) << c.what;
}

// A box-shaped volume with exact float coefficients and side normals of
// lengths 2, 1, 4 and 1: -20 < z < -1, -2 < y < 2, -2 < x < 2.
frustum_s boxRequest() {
    frustum_s f{};
    const float planes[FRUSTUM_PLANE_COUNT][4] = {{0, 0, 1, 1},   {0, 0, -1, -20}, {0, 2, 0, -4},
                                                  {0, -1, 0, -2}, {4, 0, 0, -8},   {-1, 0, 0, -2}};
    for (std::size_t p = 0; p < FRUSTUM_PLANE_COUNT; ++p)
        for (int k = 0; k < 4; ++k) f.planes[p][k] = planes[p][k];
    return f;
}

TEST(Culling, SphereTouchingAPlaneFromOutsideMeetsTheVolume) {
    struct Case {
        const char* what;
        float x, y, z;
        bool meets;  // with radius 1
    } cases[] = {
        {"touching near", 0, 0, 0, true},     {"beyond near", 0, 0, 0.01f, false},
        {"touching far", 0, 0, -21, true},    {"beyond far", 0, 0, -21.01f, false},
        {"touching top", 0, 3, -5, true},     {"beyond top", 0, 3.01f, -5, false},
        {"touching bottom", 0, -3, -5, true}, {"beyond bottom", 0, -3.01f, -5, false},
        {"touching right", 3, 0, -5, true},   {"beyond right", 3.01f, 0, -5, false},
        {"touching left", -3, 0, -5, true},   {"beyond left", -3.01f, 0, -5, false},
    };
    for (const Case& c : cases) EXPECT_EQ(meets(boxRequest(), c.x, c.y, c.z, 1), c.meets) << c.what;
}

TEST(Culling, SidePlanesAreDividedByTheLengthOfTheirNormal) {
    // The right plane x = -z (45 degrees): a sphere centred at distance d
    // outside it meets the volume exactly when d <= r, whatever the length
    // of the plane's normal in the request.
    const float inv = 1 / std::sqrt(2.0f);
    for (float scale : {0.01f, 1.0f, 300.0f}) {
        SCOPED_TRACE(testing::Message() << "normal length " << scale);
        frustum_s f = identityRequest();
        f.planes[PLANE_RIGHT][0] = inv * scale;
        f.planes[PLANE_RIGHT][1] = 0;
        f.planes[PLANE_RIGHT][2] = inv * scale;
        f.planes[PLANE_RIGHT][3] = 0;
        // Point (5 + 0.3 / inv, 0, -5) lies 0.3 outside the plane.
        const float x = 5 + 0.3f / inv;
        EXPECT_TRUE(meets(f, x, 0, -5, 0.31f));
        EXPECT_FALSE(meets(f, x, 0, -5, 0.29f));
    }
}

TEST(Culling, UntrustworthyPlanesLetEverythingThrough) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        int plane;
        float a, b, c, d;
    } cases[] = {
        {"NaN d in near", PLANE_NEAR, 0, 0, 1, nan},
        {"NaN normal in left", PLANE_LEFT, nan, 0, 0.005f, 0},
        {"infinite d in far", PLANE_FAR, 0, 0, -1, -inf},
        {"infinite normal in top", PLANE_TOP, 0, inf, 0.005f, 0},
        {"zero normal in bottom", PLANE_BOTTOM, 0, 0, 0, 0},
        {"zero normal with d in right", PLANE_RIGHT, 0, 0, 0, -3},
    };
    for (const Case& c : cases) {
        frustum_s f = identityRequest();
        float* p = f.planes[c.plane];
        p[0] = c.a, p[1] = c.b, p[2] = c.c, p[3] = c.d;
        EXPECT_TRUE(prepareCullVolume(f).everything) << c.what;
        EXPECT_TRUE(meets(f, 0, 0, 100, 1)) << c.what << ": a sphere behind the eye is sent";
    }
    EXPECT_FALSE(prepareCullVolume(identityRequest()).everything);
}

TEST(Culling, NanSphereIsNeverLeftOut) {
    EXPECT_TRUE(meets(identityRequest(), std::numeric_limits<float>::quiet_NaN(), 0, 0, 1));
}

TEST(Culling, StartCameraSeesTheOriginButNotWhatIsBehindIt) {
    const frustum_s f = testsupport::startCameraRequest();
    EXPECT_TRUE(meets(f, 0, 0, 0.2f, 0.35f));
    EXPECT_TRUE(meets(f, 0, 0.4f, 0.2f, 0.35f));
    EXPECT_FALSE(meets(f, 0, -40, 20, 1)) << "behind the camera";
    EXPECT_FALSE(meets(f, 50, 0, 0, 1)) << "far to the side";
}

TEST(Culling, CullSpheresWritesOneFlagPerSphere) {
    const float spheres[] = {0, 0, -5, 1, 0, 0, 5, 1, 0, 0, -10, 1};
    std::uint8_t visible[3] = {9, 9, 9};
    cullSpheres(prepareCullVolume(identityRequest()), spheres, 3, visible);
    EXPECT_EQ(visible[0], 1);
    EXPECT_EQ(visible[1], 0);
    EXPECT_EQ(visible[2], 1);
}

}  // namespace
