// Which spheres meet a request's view volume: the test of one sphere, and
// the index that decides groups of them at once, against culling sphere by
// sphere.
#include "cull/culling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "cull/cull_index.h"
#include "cull/flags.h"
#include "math/view_volume.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

// The viewer's volume for the identity view matrix: the eye at the origin
// looking along -z, near 0.1, far 20.1, a square field
// 2 * atan(0.5), about 53 degrees, wide.
frustum_s identityRequest() {
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return testsupport::requestFor(identity);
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

// `count` spheres of radius r, centred from (x, y, z) on, each `step`
// farther along x than the one before.
std::vector<float> rowOfSpheres(std::size_t count, float x, float y, float z, float step, float r) {
    std::vector<float> spheres(count * SPHERE_FLOATS);
    for (std::size_t i = 0; i < count; ++i) {
        float* s = &spheres[i * SPHERE_FLOATS];
        s[0] = x + i * step, s[1] = y, s[2] = z, s[3] = r;
    }
    return spheres;
}

// The flags of every sphere tested alone.
std::vector<std::uint8_t> oneByOne(const CullVolume& volume, const std::vector<float>& spheres) {
    std::vector<std::uint8_t> flags(spheres.size() / SPHERE_FLOATS);
    cullSpheres(volume, spheres.data(), flags.size(), flags.data());
    return flags;
}

// The flags the index of the spheres sets from all clear, one byte each;
// with `like`, the index made in its order.
std::vector<std::uint8_t> byIndex(const CullVolume& volume, const std::vector<float>& spheres,
                                  const CullIndex* like = nullptr) {
    const CullIndex index(spheres.data(), spheres.size() / SPHERE_FLOATS, like);
    std::vector<std::uint8_t> bits(flagBytes(index.size()), 0), flags;
    index.markVisible(volume, bits.data());
    for (std::size_t i = 0; i < index.size(); ++i) flags.push_back(flagSet(bits.data(), i));
    return flags;
}

// `spheres` with sphere i's coordinate k set to v.
std::vector<float> with(std::vector<float> spheres, std::size_t i, int k, float v) {
    spheres[i * SPHERE_FLOATS + k] = v;
    return spheres;
}

TEST(CullIndex, GroupsInsideOutsideAndAcrossThePlanesGetTheFlagsOfEachSphereAlone) {
    // Against the box volume -20 < z < -1, |y| < 2, |x| < 2 (side normals of
    // lengths 2, 1, 4 and 1): rows of spheres of radius 0.01 spread along x,
    // in one leaf or over several levels of the index.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<float> spheres;
        std::size_t visible;
    } cases[] = {
        {"wholly inside", rowOfSpheres(64, -1, 0, -5, 0.03f, 0.01f), 64},
        {"wholly beyond near", rowOfSpheres(64, -1, 0, 3, 0.03f, 0.01f), 0},
        {"wholly beyond far", rowOfSpheres(64, -1, 0, -30, 0.03f, 0.01f), 0},
        {"wholly above top", rowOfSpheres(64, -1, 5, -5, 0.03f, 0.01f), 0},
        {"wholly below bottom", rowOfSpheres(64, -1, -5, -5, 0.03f, 0.01f), 0},
        {"wholly right of right", rowOfSpheres(64, 3, 0, -5, 0.03f, 0.01f), 0},
        {"wholly left of left", rowOfSpheres(64, -9, 0, -5, 0.03f, 0.01f), 0},
        {"across the right plane", rowOfSpheres(64, 1, 0, -5, 0.03f, 0.01f), 34},
        {"across the left plane", rowOfSpheres(64, -3, 0, -5, 0.03f, 0.01f), 64 - 33},
        {"across both sides", rowOfSpheres(64, -3, 0, -5, 0.1f, 0.01f), 40},
        {"many levels across the right plane", rowOfSpheres(5000, -3, 0, -5, 0.002f, 0.01f), 2010},
        {"one sphere touching far from outside", rowOfSpheres(1, 0, 0, -21, 0, 1), 1},
        {"one sphere just beyond far", rowOfSpheres(1, 0, 0, -21.01f, 0, 1), 0},
        {"a NaN member outside", with(rowOfSpheres(64, 3, 0, -5, 0.03f, 0.01f), 10, 0, nan), 1},
        {"a huge coordinate outside", with(rowOfSpheres(64, 3, 0, -5, 0.03f, 0.01f), 5, 1, 3e38f), 0},
        {"a huge member among many inside", with(rowOfSpheres(600, -1, 0, -5, 0.003f, 0.01f), 300, 2, -3e38f),
         599},
        {"no sphere", {}, 0},
    };
    const CullVolume volume = prepareCullVolume(boxRequest());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> flags = byIndex(volume, c.spheres);
        EXPECT_EQ(flags, oneByOne(volume, c.spheres));
        EXPECT_NEAR(static_cast<double>(std::count(flags.begin(), flags.end(), 1)), c.visible, 1.0);
    }
}

TEST(CullIndex, UntrustedOrEnormousPlanesGetTheFlagsOfEachSphereAlone) {
    const std::vector<float> spheres = rowOfSpheres(300, -3, 0, -5, 0.02f, 0.01f);
    frustum_s zero = boxRequest();
    for (float& k : zero.planes[PLANE_TOP]) k = 0;
    frustum_s huge = boxRequest();
    huge.planes[PLANE_FAR][3] = -1e30f;
    frustum_s tiny = boxRequest();
    for (auto& plane : tiny.planes)
        for (float& k : plane) k *= 1e-30f;
    const struct {
        const char* what;
        frustum_s request;
    } cases[] = {{"a zero normal: everything", zero}, {"an enormous offset", huge}, {"tiny planes", tiny}};
    for (const auto& c : cases) {
        const CullVolume volume = prepareCullVolume(c.request);
        EXPECT_EQ(byIndex(volume, spheres), oneByOne(volume, spheres)) << c.what;
    }
}

// A random view volume: the viewer's frustum of an eye at a random place
// looking a random way, or a random box with unnormalised normals.
frustum_s randomRequest(std::mt19937& random) {
    std::uniform_real_distribution<float> unit(-1, 1), spread(-60, 60), scale(0.01f, 50);
    if (random() % 4 == 0) {
        frustum_s f = boxRequest();
        for (auto& plane : f.planes) {
            const float s = scale(random);
            for (float& k : plane) k *= s;
            plane[3] += unit(random) * 10 * s;
        }
        return f;
    }
    // An orthonormal frame from two random directions, and the eye anywhere.
    float z[3] = {unit(random), unit(random), unit(random)};
    float lz = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]) + 1e-6f;
    for (float& k : z) k /= lz;
    float x[3] = {-z[1], z[0], 0};
    float lx = std::sqrt(x[0] * x[0] + x[1] * x[1]);
    if (lx < 1e-3f) x[0] = 1, x[1] = 0, lx = 1;
    for (float& k : x) k /= lx;
    const float y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    float inverse[16] = {x[0], x[1], x[2], 0, y[0],           y[1],           y[2],           0,
                         z[0], z[1], z[2], 0, spread(random), spread(random), spread(random), 1};
    const float w = 0.02f + 0.08f * (unit(random) + 1);
    return getFrustum(inverse, -w, w, -w, w, 0.1f, 10 + 90 * (unit(random) + 1));
}

// A random scene: up to 600 spheres of random sizes scattered around a
// random point, tightly or widely, with now and then one that is not finite
// or huge.
std::vector<float> randomScene(std::mt19937& random) {
    std::uniform_real_distribution<float> unit(-1, 1);
    const std::size_t n = 1 + random() % (random() % 8 ? 64 : 600);
    const float centre[3] = {unit(random) * 80, unit(random) * 80, unit(random) * 80};
    const float spread = random() % 2 ? 1.0f : 30.0f;
    std::vector<float> spheres;
    for (std::size_t i = 0; i < n; ++i)
        spheres.insert(spheres.end(),
                       {centre[0] + unit(random) * spread, centre[1] + unit(random) * spread,
                        centre[2] + unit(random) * spread, 0.05f + unit(random) * 0.05f + 0.1f});
    if (random() % 16 == 0) spheres[(random() % n) * SPHERE_FLOATS + random() % 4] = std::nanf("");
    if (random() % 16 == 0) spheres[(random() % n) * SPHERE_FLOATS + random() % 3] = 1e30f;
    return spheres;
}

TEST(CullIndex, SameFlagsAsEverySphereAloneOverRandomScenesAndCameras) {
    std::mt19937 random(20240607);
    int none = 0, some = 0, all = 0;
    for (int round = 0; round < 5000; ++round) {
        const CullVolume volume = prepareCullVolume(randomRequest(random));
        const std::vector<float> spheres = randomScene(random);
        const std::vector<std::uint8_t> flags = byIndex(volume, spheres);
        ASSERT_EQ(flags, oneByOne(volume, spheres)) << "round " << round;
        // The same spheres moved a little or far, indexed in the first
        // index's order (kept, or sorted again when it spreads too wide).
        const CullIndex first(spheres.data(), spheres.size() / SPHERE_FLOATS);
        std::vector<float> moved = spheres;
        const float reach = random() % 2 ? 0.5f : 40.0f;
        for (std::size_t k = 0; k < moved.size(); ++k)
            if (k % SPHERE_FLOATS != 3)
                moved[k] += reach * std::uniform_real_distribution<float>(-1, 1)(random);
        ASSERT_EQ(byIndex(volume, moved, &first), oneByOne(volume, moved)) << "round " << round << ", moved";
        const auto seen = std::count(flags.begin(), flags.end(), 1);
        none += seen == 0;
        all += seen == static_cast<long>(flags.size());
        some += seen > 0 && seen < static_cast<long>(flags.size());
    }
    // Scenes wholly out of view, wholly in it and across its edge all came
    // up often enough to have been checked.
    EXPECT_GT(none, 500);
    EXPECT_GT(some, 500);
    EXPECT_GT(all, 200);
}

// Far from the origin the sums of a test are large beside the distances they
// decide, and the rounding of the index's tests of whole groups must stay
// within their margins: random scenes and cameras moved together by the same
// large offset still get the flags of each sphere alone.
TEST(CullIndex, SameFlagsAsEverySphereAloneFarFromTheOrigin) {
    std::mt19937 random(20261218);
    for (const float offset : {1e3f, 1e5f, 1e7f}) {
        SCOPED_TRACE(offset);
        int some = 0;
        for (int round = 0; round < 1500; ++round) {
            frustum_s request = randomRequest(random);
            std::vector<float> spheres = randomScene(random);
            for (float* plane : request.planes) plane[3] -= (plane[0] + plane[1] + plane[2]) * offset;
            for (std::size_t k = 0; k < spheres.size(); ++k)
                if (k % SPHERE_FLOATS != 3) spheres[k] += offset;
            const CullVolume volume = prepareCullVolume(request);
            const std::vector<std::uint8_t> flags = byIndex(volume, spheres);
            ASSERT_EQ(flags, oneByOne(volume, spheres)) << "round " << round;
            const auto seen = std::count(flags.begin(), flags.end(), 1);
            some += seen > 0 && seen < static_cast<long>(flags.size());
        }
        EXPECT_GT(some, 100);
    }
}

// `request` with every coefficient of every plane nudged by up to `step`
// times its plane's size, as a camera that moved a little changes them.
frustum_s nudged(frustum_s request, float step, std::mt19937& random) {
    std::uniform_real_distribution<float> unit(-1, 1);
    for (float* plane : request.planes) {
        const float size = std::fabs(plane[0]) + std::fabs(plane[1]) + std::fabs(plane[2]);
        for (int k = 0; k < 4; ++k) plane[k] += unit(random) * step * size;
    }
    return request;
}

// The flags of memory, one byte each.
std::vector<std::uint8_t> flagsOf(const CullMemory& memory, std::size_t count) {
    std::vector<std::uint8_t> flags;
    for (std::size_t i = 0; i < count; ++i) flags.push_back(flagSet(memory.visible.data(), i));
    return flags;
}

// One viewer's memory carried from cull to cull while its camera moves by
// tiny to large steps and now and then back: every cull gets the flags of
// each sphere alone, whether it kept the flags of the cull in memory, tested
// only the leaves that cull left undecided (the memory's planes are then
// still those of an earlier volume) or the whole index again; near the
// origin and far from it, where the rounding of the tests is largest beside
// the distances.
TEST(CullIndex, NearCullsOfOneViewerGetTheFlagsOfEachSphereAlone) {
    std::mt19937 random(20261219);
    for (const float offset : {0.0f, 1e5f}) {
        SCOPED_TRACE(offset);
        int near = 0, whole = 0;
        for (int round = 0; round < 400; ++round) {
            std::vector<float> spheres = randomScene(random);
            for (std::size_t k = 0; k < spheres.size(); ++k)
                if (k % SPHERE_FLOATS != 3) spheres[k] += offset;
            const auto index =
                std::make_shared<const CullIndex>(spheres.data(), spheres.size() / SPHERE_FLOATS);
            frustum_s request = randomRequest(random);
            for (float* plane : request.planes) plane[3] -= (plane[0] + plane[1] + plane[2]) * offset;
            CullMemory memory;
            std::vector<frustum_s> earlier;
            for (int turn = 0; turn < 30; ++turn) {
                const float steps[] = {1e-7f, 1e-5f, 1e-3f, 1e-1f};
                earlier.push_back(request);
                // Now and then back to where the camera was, so that leaves
                // tested again since their cull meet planes nearer to those
                // of their cull than when they were tested.
                if (random() % 5 == 0)
                    request = earlier[random() % earlier.size()];
                else
                    request = nudged(request, steps[random() % 4], random);
                const CullVolume volume = prepareCullVolume(request);
                float before[FRUSTUM_PLANE_COUNT][4];
                std::memcpy(before, memory.planes, sizeof before);
                CullIndex::markVisibleNear(index, volume, memory);
                ASSERT_EQ(flagsOf(memory, index->size()), oneByOne(volume, spheres))
                    << "round " << round << ", turn " << turn;
                const bool kept = turn > 0 && std::memcmp(before, memory.planes, sizeof before) == 0 &&
                                  std::memcmp(before, volume.planes, sizeof before) != 0;
                near += kept;
                whole += !kept;
            }
        }
        // Both ways were taken often enough to have been checked.
        EXPECT_GT(near, 1000);
        EXPECT_GT(whole, 1000);
    }
}

// Spheres centred on a line 0.1 inside the near plane, their radii from
// 1e-7 to 1e-1 more and less than that, the plane moving back and forth by
// as much in every order: a leaf whose flags are kept must have lain
// farther from changing than the plane moved, every cull gets the flags of
// each sphere alone.
TEST(CullIndex, NearCullsKeepALeafOnlyWhileThePlanesMoveLessThanItsSpheresLayFromChanging) {
    std::vector<float> spheres;
    std::vector<float> moves = {0};
    for (int i = 0; i < 256; ++i) {
        const float distance = std::pow(10.0f, -7 + 6 * (i / 2) / 127.0f) * (i % 2 ? 1 : -1);
        spheres.insert(spheres.end(), {-1.5f + 3 * i / 256.0f, 0, -0.9f, 0.1f + distance});
        if (i % 8 == 0) moves.push_back(distance);
    }
    const auto index = std::make_shared<const CullIndex>(spheres.data(), 256);
    std::mt19937 random(7);
    CullMemory memory;
    for (int turn = 0; turn < 2000; ++turn) {
        frustum_s request = boxRequest();
        // A whole cull every 20 turns: a leaf tested again is tested from
        // then on, until the next.
        if (turn % 20 == 0) memory.forget();
        request.planes[0][3] += moves[turn % 20 == 0 ? 0 : random() % moves.size()];
        const CullVolume volume = prepareCullVolume(request);
        CullIndex::markVisibleNear(index, volume, memory);
        ASSERT_EQ(flagsOf(memory, 256), oneByOne(volume, spheres)) << "turn " << turn;
    }
}

// A memory made with one index and handed another (a later snapshot of as
// many spheres, elsewhere) is not read for it: the second gets its own flags.
TEST(CullIndex, MemoryOfAnotherIndexIsNotUsed) {
    const CullVolume volume = prepareCullVolume(boxRequest());
    const std::vector<float> inside = rowOfSpheres(200, -1, 0, -5, 0.01f, 0.01f);
    const std::vector<float> outside = rowOfSpheres(200, -1, 0, 5, 0.01f, 0.01f);
    const auto first = std::make_shared<const CullIndex>(inside.data(), 200);
    const auto second = std::make_shared<const CullIndex>(outside.data(), 200);
    CullMemory memory;
    CullIndex::markVisibleNear(first, volume, memory);
    EXPECT_EQ(flagsOf(memory, 200), oneByOne(volume, inside));
    CullIndex::markVisibleNear(second, volume, memory);
    EXPECT_EQ(flagsOf(memory, 200), oneByOne(volume, outside));
}

}  // namespace
