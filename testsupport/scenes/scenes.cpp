#include "scenes.h"

#include <ode/ode.h>

using namespace quorel;

namespace testsupport {

namespace {

constexpr float DEMO_EDGE = 0.4f;
constexpr float DEMO_MASS = 1.0f;
constexpr float BOX_MASS = 1.0f;
constexpr float PILE_GAP = 0.1f;
constexpr float PILE_SHIFT = 0.05f;

}  // namespace

std::unique_ptr<Plane> makeFloor(World& univers) {
    return std::make_unique<Plane>(univers, 0.f, 0.f, 1.f, 0.f);
}

std::unique_ptr<Box> makeBoxAt(World& univers, float lx, float ly, float lz, float mass, double x, double y,
                               double z) {
    auto b = std::make_unique<Box>(univers, lx, ly, lz, mass);
    dBodySetPosition(b->odeBody(), x, y, z);
    return b;
}

std::unique_ptr<Sphere> makeSphereAt(World& univers, float radius, float mass, double x, double y, double z) {
    auto s = std::make_unique<Sphere>(univers, radius, mass);
    dBodySetPosition(s->odeBody(), x, y, z);
    return s;
}

Scene buildDemoScene(World& univers) {
    Scene s;
    auto premiere = std::make_unique<Box>(univers, DEMO_EDGE, DEMO_EDGE, DEMO_EDGE, DEMO_MASS);
    dBodySetPosition(premiere->odeBody(), 0.0f, 0.0f, 0.2f);
    auto seconde = std::make_unique<Box>(univers, DEMO_EDGE, DEMO_EDGE, DEMO_EDGE, DEMO_MASS);
    dBodySetPosition(seconde->odeBody(), 0.0f, 0.4f, 0.6f);
    auto charniere = std::make_unique<Hinge>(univers, *premiere, *seconde);
    (void)charniere->setAnchor(0.0f, 0.2f, 0.4f);
    (void)charniere->setAxis(1.0f, 0.0f, 0.0f);
    s.planes.push_back(makeFloor(univers));
    s.bodies.push_back(std::move(premiere));
    s.bodies.push_back(std::move(seconde));
    s.joints.push_back(std::move(charniere));
    return s;
}

Scene buildRestingGrid(World& univers, int nx, int ny, float edge, float spacing) {
    Scene s;
    s.planes.push_back(makeFloor(univers));
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            auto b = std::make_unique<Box>(univers, edge, edge, edge, BOX_MASS);
            dBodySetPosition(b->odeBody(), (i - 0.5 * (nx - 1)) * spacing, (j - 0.5 * (ny - 1)) * spacing,
                             0.5 * edge);
            s.bodies.push_back(std::move(b));
        }
    return s;
}

Scene buildBoxGrid(World& univers, int count, float edge, float spacing) {
    Scene s;
    s.planes.push_back(makeFloor(univers));
    int columns = 1;
    while (columns * columns < count) ++columns;
    const int rows = count > 0 ? (count + columns - 1) / columns : 0;
    for (int k = 0; k < count; ++k) {
        auto b = std::make_unique<Box>(univers, edge, edge, edge, BOX_MASS);
        dBodySetPosition(b->odeBody(), (k % columns - 0.5 * (columns - 1)) * spacing,
                         (k / columns - 0.5 * (rows - 1)) * spacing, 0.5 * edge);
        s.bodies.push_back(std::move(b));
    }
    return s;
}

Scene buildPile(World& univers, int count, float edge) {
    Scene s;
    s.planes.push_back(makeFloor(univers));
    for (int i = 0; i < count; ++i) {
        auto b = std::make_unique<Box>(univers, edge, edge, edge, BOX_MASS);
        double at[3];
        pileBoxPosition(i, edge, at);
        dBodySetPosition(b->odeBody(), at[0], at[1], at[2]);
        s.bodies.push_back(std::move(b));
    }
    return s;
}

void pileBoxPosition(int i, float edge, double out[3]) {
    // Even boxes lean to -x and +y, odd ones the other way. With edge 1, box 0 is at (-0.05, 0.05,
    // 0.5), touching the ground, and box 1 at (0.05, -0.05, 1.6), a gap of 0.1 above it.
    const double shift = (i % 2 ? 1 : -1) * PILE_SHIFT * edge;
    out[0] = shift;
    out[1] = -shift;
    out[2] = (0.5 + i * (1 + PILE_GAP)) * edge;
}

}  // namespace testsupport
