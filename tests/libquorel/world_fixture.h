// A universe under the demo's gravity, advanced in the test's own thread,
// with helpers that make a floor, a box or a sphere at a place, and step it.
// What the helpers make belongs to the fixture and lives until the test ends.
#pragma once

#include <gtest/gtest.h>
#include <ode/ode.h>
#include <quorel/quorel.h>

#include <cmath>
#include <memory>

#include "scenes.h"

using namespace quorel;

class WorldTest : public ::testing::Test {
  protected:
    static constexpr double GRAVITY = -9.81;

    World univers{0.0, 0.0, GRAVITY};
    testsupport::Scene made;

    // Makes the ground plane z = 0.
    Plane& floor() {
        made.planes.push_back(testsupport::makeFloor(univers));
        return *made.planes.back();
    }

    // Makes a box of edges (lx, ly, lz) and mass `mass` centred at (x, y, z).
    Box& boxAt(double x, double y, double z, float lx, float ly, float lz, float mass = 1.0f) {
        made.bodies.push_back(testsupport::makeBoxAt(univers, lx, ly, lz, mass, x, y, z));
        return static_cast<Box&>(*made.bodies.back());
    }

    // Makes a cube of edge `edge` and mass `mass` centred at (x, y, z).
    Box& boxAt(double x, double y, double z, float edge, float mass = 1.0f) {
        return boxAt(x, y, z, edge, edge, edge, mass);
    }

    // Makes a sphere of radius `radius` and mass `mass` centred at (x, y, z).
    Sphere& sphereAt(double x, double y, double z, float radius, float mass = 1.0f) {
        made.bodies.push_back(testsupport::makeSphereAt(univers, radius, mass, x, y, z));
        return static_cast<Sphere&>(*made.bodies.back());
    }

    // Advances the universe by `n` steps.
    void steps(int n) { ASSERT_TRUE(univers.step(n)); }

    // Advances the universe by `seconds` of simulated time.
    void advanceSeconds(double seconds) {
        ASSERT_TRUE(univers.step(static_cast<int>(std::lround(seconds / univers.timeStep()))));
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
