// A universe under the demo's gravity, advanced in the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "quorel.h"

class WorldTest : public ::testing::Test {
  protected:
    static constexpr double GRAVITY = -9.81;

    UniversSimple univers{0.0, 0.0, GRAVITY};

    // Advances the universe by `seconds` of simulated time.
    void advanceSeconds(double seconds) {
        ASSERT_TRUE(univers.advance(static_cast<int>(std::lround(seconds / univers.step()))));
    }

    // Distance between two points of three doubles.
    static double distance(const double* a, const double* b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                         (a[2] - b[2]) * (a[2] - b[2]));
    }

    // Length of the linear velocity of a body.
    static double speed(dBodyID body) {
        const dReal* v = dBodyGetLinearVel(body);
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }
};
