// Convex hulls and triangle meshes handed to ODE: their layout, and a hull
// body resting on a triangle-mesh floor.
#include "hull.h"

#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>

#include "fixtures.h"
#include "mesh.h"

using namespace quorel::meshes;
using namespace meshfixtures;

namespace {

// A box mesh from lo to hi, with extra points inside it and on its faces
// (which the hull leaves out).
Mesh boxMesh(const Point& lo, const Point& hi, bool extraPoints) {
    Mesh m;
    for (const Point& c : boxCorners({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}))
        for (int k = 0; k < 3; ++k) m.vertices.push_back(c[k] + lo[k]);
    for (const Triangle& t : boxTriangles())
        for (int k : t) m.triangles.push_back(static_cast<std::uint32_t>(k));
    if (extraPoints) {
        for (int k = 0; k < 3; ++k) m.vertices.push_back(0.5 * (lo[k] + hi[k]));
        m.vertices.insert(m.vertices.end(), {0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1]), hi[2]});
    }
    m.parts = {MeshPart{0, 12, false, {1, 1, 1, 1}}};
    computeBounds(m);
    m.id = meshId(m);
    return m;
}

// A floor: a square of side `side` at z = 0 made of n x n cells, two
// triangles each, facing +z.
Mesh gridFloor(double side, int n) {
    Mesh m;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            m.vertices.insert(m.vertices.end(), {side * x / n - side / 2, side * y / n - side / 2, 0});
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + (n + 1), d = c + 1;
            m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
        }
    m.parts = {MeshPart{0, static_cast<std::uint32_t>(m.triangleCount()), false, {1, 1, 1, 1}}};
    computeBounds(m);
    m.id = meshId(m);
    return m;
}

struct Ode {
    Ode() { dInitODE2(0); }
    ~Ode() { dCloseODE(); }
};

}  // namespace

// A box's hull: its eight corners, six faces of four, unit outward normals,
// every face's points on its plane and counter-clockwise about its normal.
TEST(ConvexHull, OfABoxIsItsSixFaces) {
    const Mesh m = boxMesh({-1, -2, -3}, {1, 2, 3}, true);
    ConvexHull h;
    const quorel::Status s = convexHull(m, h);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(h.pointCount(), 8u);
    ASSERT_EQ(h.planeCount(), 6u);
    std::size_t at = 0;
    for (unsigned f = 0; f < h.planeCount(); ++f) {
        const dReal* p = &h.planes[4 * f];
        EXPECT_NEAR(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1, 1e-9);
        EXPECT_GT(p[3], 0) << "the origin is inside: d > 0 for outward normals";
        ASSERT_LT(at, h.polygons.size());
        const unsigned n = h.polygons[at];
        ASSERT_EQ(n, 4u);
        ASSERT_LE(at + 1 + n, h.polygons.size());
        const unsigned* idx = &h.polygons[at + 1];
        for (unsigned i = 0; i < n; ++i) {
            ASSERT_LT(idx[i], h.pointCount());
            const dReal* q = &h.points[3 * idx[i]];
            EXPECT_NEAR(p[0] * q[0] + p[1] * q[1] + p[2] * q[2], p[3], 1e-9);
            // Counter-clockwise: (q1 - q0) x (q2 - q1) along the normal.
            const dReal* q0 = &h.points[3 * idx[i]];
            const dReal* q1 = &h.points[3 * idx[(i + 1) % n]];
            const dReal* q2 = &h.points[3 * idx[(i + 2) % n]];
            const double a[3] = {q1[0] - q0[0], q1[1] - q0[1], q1[2] - q0[2]};
            const double b[3] = {q2[0] - q1[0], q2[1] - q1[1], q2[2] - q1[2]};
            const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                 a[0] * b[1] - a[1] * b[0]};
            EXPECT_GT(c[0] * p[0] + c[1] * p[1] + c[2] * p[2], 0) << "face " << f;
        }
        at += 1 + n;
    }
    EXPECT_EQ(at, h.polygons.size());
}

TEST(ConvexHull, RefusesWhatSpansNoVolume) {
    Mesh flat;
    flat.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0.5, 0.5, 0};
    flat.triangles = {0, 1, 2, 1, 3, 2};
    Mesh few;
    few.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    few.triangles = {0, 1, 2};
    for (const Mesh* m : {&flat, &few}) {
        ConvexHull h;
        h.points = {7};
        const quorel::Status s = convexHull(*m, h);
        EXPECT_FALSE(s.ok());
        EXPECT_NE(s.message().find("convex hull"), std::string::npos) << s.message();
        EXPECT_EQ(h.points.size(), 1u) << "left untouched";
    }
}

TEST(TriMesh, RefusesBadIndices) {
    Ode ode;
    Mesh m = boxMesh({0, 0, 0}, {1, 1, 1}, false);
    m.triangles[5] = 99;
    TriMeshData data;
    EXPECT_FALSE(data.build(m).ok());
    EXPECT_EQ(data.id(), nullptr);
    EXPECT_FALSE(data.build(Mesh()).ok());
}

// A hull body dropped on a static triangle-mesh floor comes to rest on it:
// it does not sink into it nor fall through, nor creep along it, and ODE's
// convex-against-trimesh collider (which needs the face angles) runs without
// aborting. Two floors: a slab whose top is two large triangles, and a grid
// of small ones.
TEST(TriMesh, AHullBodyRestsOnATriangleMeshFloor) {
    Ode ode;
    const struct {
        const char* what;
        Mesh mesh;
    } floors[] = {{"slab", boxMesh({-10, -10, -1}, {10, 10, 0}, false)}, {"grid", gridFloor(4, 40)}};
    for (const auto& f : floors) {
        dWorldID world = dWorldCreate();
        dSpaceID space = dHashSpaceCreate(nullptr);
        dJointGroupID contacts = dJointGroupCreate(0);
        dWorldSetGravity(world, 0, 0, -9.81);
        dWorldSetERP(world, 0.2);
        dWorldSetCFM(world, 1e-5);

        TriMeshData floorData;
        ASSERT_TRUE(floorData.build(f.mesh).ok());
        dGeomID floor = dCreateTriMesh(space, floorData.id(), nullptr, nullptr, nullptr);

        // The body: the hull of a 0.4 x 0.6 x 0.5 box (points inside it
        // too), its centre at its body's position, tilted, dropped from 1 m.
        const Mesh boxed = boxMesh({-0.2, -0.3, -0.25}, {0.2, 0.3, 0.25}, true);
        ConvexHull hull;
        ASSERT_TRUE(convexHull(boxed, hull).ok());
        dBodyID body = dBodyCreate(world);
        dMass mass;
        dMassSetBox(&mass, 500, 0.4, 0.6, 0.5);
        dBodySetMass(body, &mass);
        dBodySetPosition(body, 0.3, -0.2, 1.0);
        dMatrix3 tilt;
        dRFromAxisAndAngle(tilt, 1, 1, 0, 0.3);
        dBodySetRotation(body, tilt);
        dGeomID convex = dCreateConvex(space, hull.planes.data(), hull.planeCount(), hull.points.data(),
                                       hull.pointCount(), hull.polygons.data());
        dGeomSetBody(convex, body);

        struct Step {
            dWorldID world;
            dJointGroupID contacts;
            int touches = 0;
        } step{world, contacts};
        double lowest = 1e9;
        double settled[3] = {0, 0, 0};
        const int steps = 1500, settle = 1100;  // 0.005 s each: 7.5 s, the last 2 s watched
        for (int i = 0; i < steps; ++i) {
            dSpaceCollide(space, &step, [](void* data, dGeomID a, dGeomID b) {
                auto* s = static_cast<Step*>(data);
                dContact c[16];
                const int n = dCollide(a, b, 16, &c[0].geom, sizeof(dContact));
                for (int k = 0; k < n; ++k) {
                    c[k].surface.mode = dContactApprox1;
                    c[k].surface.mu = 1.0;
                    dJointAttach(dJointCreateContact(s->world, s->contacts, &c[k]), dGeomGetBody(a),
                                 dGeomGetBody(b));
                }
                s->touches += n;
            });
            dWorldStep(world, 0.005);
            dJointGroupEmpty(contacts);
            const dReal* pos = dBodyGetPosition(body);
            if (i == settle)
                for (int k = 0; k < 3; ++k) settled[k] = pos[k];
            if (i > 400) {
                // The lowest point of the body, over its hull's points.
                const dReal* r = dBodyGetRotation(body);
                for (unsigned p = 0; p < hull.pointCount(); ++p) {
                    const dReal* q = &hull.points[3 * p];
                    lowest = std::min(lowest, pos[2] + r[8] * q[0] + r[9] * q[1] + r[10] * q[2]);
                }
            }
        }
        EXPECT_GT(step.touches, 0) << f.what;
        const dReal* pos = dBodyGetPosition(body);
        // Resting on a face: the centre 0.2, 0.25 or 0.3 above the floor.
        const double h = pos[2];
        const bool onAFace =
            std::fabs(h - 0.2) < 0.005 || std::fabs(h - 0.25) < 0.005 || std::fabs(h - 0.3) < 0.005;
        EXPECT_TRUE(onAFace) << f.what << ": centre at " << h;
        EXPECT_GT(lowest, -0.005) << f.what << ": sank into the floor";
        const double moved = std::sqrt((pos[0] - settled[0]) * (pos[0] - settled[0]) +
                                       (pos[1] - settled[1]) * (pos[1] - settled[1]) +
                                       (pos[2] - settled[2]) * (pos[2] - settled[2]));
        EXPECT_LT(moved, 0.005) << f.what << ": still moving in the last 2 s";

        dGeomDestroy(convex);
        dGeomDestroy(floor);
        dJointGroupDestroy(contacts);
        dSpaceDestroy(space);
        dWorldDestroy(world);
    }
}
