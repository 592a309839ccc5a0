// Scenes shared by tests, benchmarks and the demo: each builder makes its
// objects in a universe and hands them back, to be destroyed by the caller.
#pragma once

#include <quorel/quorel.h>

#include <memory>
#include <vector>

using namespace quorel;

namespace testsupport {

// Objects of a scene. Destroyed joints first, then planes, then bodies.
struct Scene {
    std::vector<std::unique_ptr<Body>> bodies;
    std::vector<std::unique_ptr<Plane>> planes;
    std::vector<std::unique_ptr<Hinge>> joints;
};

// The ground plane z = 0.
std::unique_ptr<Plane> makeFloor(World& univers);

// A box of edges (lx, ly, lz) and mass `mass`, its centre at (x, y, z).
std::unique_ptr<Box> makeBoxAt(World& univers, float lx, float ly, float lz, float mass, double x, double y,
                               double z);

// A sphere of radius `radius` and mass `mass`, its centre at (x, y, z).
std::unique_ptr<Sphere> makeSphereAt(World& univers, float radius, float mass, double x, double y, double z);

// The demonstration scene: two cubes of edge 0.4 and mass 1, the first at
// (0, 0, 0.2) on the ground, the second at (0, 0.4, 0.6), hinged along their
// shared edge (anchor (0, 0.2, 0.4), axis x), and the ground plane z = 0.
// The universe should be under gravity (0, 0, -9.81).
Scene buildDemoScene(World& univers);

// The ground plane z = 0 and nx * ny boxes of edge `edge` and mass 1 resting
// on it, centred at height edge / 2 on a grid of pitch `spacing` around the
// origin.
Scene buildRestingGrid(World& univers, int nx, int ny, float edge, float spacing);

// The ground plane z = 0 and `count` boxes of edge `edge` and mass 1 resting
// on it, laid row by row on a square grid of pitch `spacing` (as many columns
// as the square root of count, rounded up) centred on the origin.
Scene buildBoxGrid(World& univers, int count, float edge, float spacing);

// The ground plane z = 0 and `count` boxes of edge `edge` and mass 1 stacked
// in a column from the ground up, each a little shifted from the one below,
// with a gap of a tenth of the edge between them, so that they fall and
// settle into a pile.
Scene buildPile(World& univers, int count, float edge);

// Where buildPile puts the centre of box i (from 0 at the bottom), for
// programs that build the same pile without the library.
void pileBoxPosition(int i, float edge, double out[3]);

}  // namespace testsupport
