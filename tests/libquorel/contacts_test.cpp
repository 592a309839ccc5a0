// How the surfaces of two touching geometries combine.
#include "sim/contacts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quorel;

namespace {

// Checks that combine gives one result whichever surface comes first, and that surfaceOf falls
// back to defaults for a geometry without data.
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(Contacts, SurfacesCombineByGeometricMeanAndLargerBounce) {
    struct Case {
        Surface a, b;
        // Zero against INF expects 0, though the plain product 0 * INF would be NaN.
        double friction, bounce;
    } cases[] = {
        {{0.8, 0}, {0.8, 0}, 0.8, 0},  // the defaults: what every contact had
        {{0.5, 0.9}, {0.8, 0}, std::sqrt(0.4), 0.9},
        {{0.8, 0.2}, {0.8, 0.6}, 0.8, 0.6},
        {{0, 0}, {2, 0}, 0, 0},  // ice slides on anything
        {{0, 0}, {INF, 0}, 0, 0},
        {{INF, 0}, {INF, 0}, INF, 0},
        {{INF, 0}, {0.25, 0}, INF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.friction << " with " << c.b.friction);
        for (const Surface& s : {combine(c.a, c.b), combine(c.b, c.a)}) {
            // Friction comes from a rounded root, as in sqrt(0.5 * 0.8), so a few ULPs may differ;
            // bounce is one input unchanged and must match exactly.
            EXPECT_DOUBLE_EQ(s.friction, c.friction);
            EXPECT_EQ(s.bounce, c.bounce);
        }
    }
}

TEST(Contacts, AGeometryWithoutDataHasTheDefaultSurface) {
    dInitODE2(0);
    // With a null space no space owns the spheres, so the test destroys each itself before closing
    // ODE.
    dGeomID plain = dCreateSphere(nullptr, 1);
    dGeomID given = dCreateSphere(nullptr, 1);
    Surface ice{0.01, 0.3};
    dGeomSetData(given, &ice);
    EXPECT_EQ(surfaceOf(plain).friction, DEFAULT_FRICTION);
    EXPECT_EQ(surfaceOf(plain).bounce, DEFAULT_BOUNCE);
    // Comparing addresses shows that the caller's own Surface is returned, not a copy.
    EXPECT_EQ(&surfaceOf(given), &ice);
    dGeomDestroy(plain);
    dGeomDestroy(given);
    dCloseODE();
}

}  // namespace
