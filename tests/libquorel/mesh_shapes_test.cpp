// Mesh shapes and visual shapes in the library: their records, the meshes
// the world keeps by id, how meshes collide (a moving one as its hull, a
// fixed one as a triangle mesh) and that visual shapes collide with nothing.
#include <gtest/gtest.h>
#include <quorel/mesh_records.h>
#include <quorel/quorel.h>
#include <quorel/records.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "cull/culling.h"
#include "mesh.h"
#include "sim/mesh_registry.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"
#include "world_fixture.h"

using namespace quorel;

namespace {

using MeshShapesTest = WorldTest;

// A box mesh from `low` to `high`, its twelve triangles facing out, with
// one coloured part.
std::shared_ptr<const meshes::Mesh> boxMesh(const double low[3], const double high[3]) {
    auto m = std::make_shared<meshes::Mesh>();
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) m->vertices.push_back((i >> k & 1) ? high[k] : low[k]);
    m->triangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    meshes::MeshPart part;
    part.triangleCount = 12;
    part.hasColour = true;
    m->parts.push_back(part);
    meshes::computeBounds(*m);
    m->id = meshes::meshId(*m);
    return m;
}

// A cube mesh of edge `edge` centred on its origin.
std::shared_ptr<const meshes::Mesh> cubeMesh(double edge) {
    const double low[3] = {-edge / 2, -edge / 2, -edge / 2}, high[3] = {edge / 2, edge / 2, edge / 2};
    return boxMesh(low, high);
}

Shape meshShape(const std::shared_ptr<const meshes::Mesh>& mesh, double sx = 1, double sy = 1,
                double sz = 1) {
    Shape s;
    s.type = ShapeType::Mesh;
    s.mesh = mesh;
    s.dimensions[0] = sx;
    s.dimensions[1] = sy;
    s.dimensions[2] = sz;
    return s;
}

Inertia cubeInertia(double mass, double edge) {
    Inertia i;
    i.xx = i.yy = i.zz = mass * edge * edge / 6;
    return i;
}

// The image of every body record of the world's latest snapshot.
std::vector<std::vector<std::uint8_t>> bodyRecords(World& world) {
    const std::shared_ptr<const Snapshot> s = snapshotOf(world);
    const std::vector<std::uint8_t> all = allRecords(*s);
    std::vector<std::vector<std::uint8_t>> out;
    const std::size_t first = s->planeCount();
    for (std::size_t i = 0; i < s->bodyCount; ++i) {
        const std::uint8_t* at = all.data() + (first + i) * ELEMENT_WIRE_SIZE;
        out.emplace_back(at, at + ELEMENT_WIRE_SIZE);
    }
    return out;
}

TEST_F(MeshShapesTest, MeshRecordsNameTheirMeshAndScaleAndTheWorldServesIt) {
    const auto mesh = cubeMesh(0.5);
    CompoundBody body(univers, {meshShape(mesh, 2, 1, 0.5)}, 1, cubeInertia(1, 0.5));
    Shape fixedShape = meshShape(mesh, 3, 3, 3);
    fixedShape.position[0] = 5;
    StaticShape fixed(univers, fixedShape);
    ASSERT_TRUE(body.ok()) << body.error();
    ASSERT_TRUE(fixed.ok()) << fixed.error();
    struct Case {
        const char* what;
        element_s record;
        double scale[3];
    } cases[] = {{"moving", body.record(), {2, 1, 0.5}}, {"fixed", fixed.record(), {3, 3, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint8_t bytes[ELEMENT_WIRE_SIZE];
        encodeElement(c.record, bytes);
        EXPECT_EQ(wire::getU32(bytes + ELEMENT_TYPE_OFFSET), TYPE_MESH);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(wire::getDouble(bytes + MESH_ELEMENT_SCALE_OFFSET + 8 * k), c.scale[k]);
        EXPECT_EQ(meshElementId(bytes), mesh->id);
    }
    EXPECT_EQ(meshById(univers, mesh->id), mesh);
    EXPECT_EQ(meshById(univers, mesh->id + 1), nullptr);

    // The bounding spheres hold the scaled meshes: the moving one's corner
    // is at (0.5, 0.25, 0.125), the fixed one's at 0.75 on each axis.
    const std::shared_ptr<const Snapshot> s = snapshotOf(univers);
    const float* spheres = s->bodies[0]->spheres.data();
    EXPECT_NEAR(spheres[3], std::sqrt(0.25 + 0.0625 + 0.015625), 1e-4);
    EXPECT_NEAR(spheres[SPHERE_FLOATS + 3], 0.75 * std::sqrt(3.0), 1e-4);
    EXPECT_NEAR(spheres[SPHERE_FLOATS + 0], 5, 1e-6);
}

TEST_F(MeshShapesTest, AMeshShapeWithoutAMeshIsABoxAndSaysSo) {
    Shape s;
    s.type = ShapeType::Mesh;
    CompoundBody body(univers, {s}, 1, cubeInertia(1, 1));
    EXPECT_FALSE(body.ok());
    EXPECT_NE(body.error().find("without a mesh"), std::string::npos) << body.error();
    EXPECT_EQ(body.record().type, TYPE_BOITE);
}

// A moving mesh collides as its hull, a fixed one as a triangle mesh: a
// cube mesh on the ground, a box on a mesh slab and a cube mesh on the
// slab each come to rest at their half edge above the surface, level, and
// stay there.
TEST_F(MeshShapesTest, MeshesRestOnTheGroundAndOnAFixedMeshWithoutSinkingOrRocking) {
    struct Case {
        const char* what;
        bool meshFloor;
        bool meshBody;
        bool offset = false;  // the mesh from its origin to (0.4, 0.4, 0.4), placed at -0.2 on each axis
        bool visual = false;  // drawn from a visual shape
    } cases[] = {{"offset mesh drawn from a visual on the ground", false, true, true, true},
                 {"mesh on the ground", false, true},
                 {"offset mesh on the ground", false, true, true},
                 {"offset mesh on a mesh floor", true, true, true},
                 {"box on a mesh floor", true, false},
                 {"mesh on a mesh floor", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world(0, 0, GRAVITY);
        std::unique_ptr<Plane> ground;
        std::unique_ptr<StaticShape> slab;
        if (c.meshFloor) {
            const double low[3] = {-3, -3, -0.3}, high[3] = {3, 3, 0};
            slab = std::make_unique<StaticShape>(world, meshShape(boxMesh(low, high)));
            ASSERT_TRUE(slab->ok()) << slab->error();
        } else {
            ground = std::make_unique<Plane>(world, 0, 0, 1, 0);
        }
        std::unique_ptr<Body> body;
        if (c.meshBody) {
            const double low[3] = {0, 0, 0}, high[3] = {0.4, 0.4, 0.4};
            Shape shape = meshShape(c.offset ? boxMesh(low, high) : cubeMesh(0.4));
            if (c.offset)
                for (double& p : shape.position) p = -0.2;
            std::vector<VisualShape> visuals;
            if (c.visual) visuals.push_back(VisualShape{shape, false, {0, 0, 0}});
            body = std::make_unique<CompoundBody>(world, std::vector<Shape>{shape}, visuals, 2,
                                                  cubeInertia(2, 0.4));
        } else {
            body = std::make_unique<Box>(world, 0.4, 0.4, 0.4, 2);
        }
        ASSERT_TRUE(body->ok()) << body->error();
        ASSERT_TRUE(body->setPosition(0.3, -0.2, 0.5).ok());
        ASSERT_TRUE(world.step(static_cast<int>(2 / world.timeStep())));
        const double restZ = body->position().z, restX = body->position().x;
        EXPECT_NEAR(restZ, 0.2, 0.01);
        // Level: its z axis still the world's.
        EXPECT_NEAR(body->rotationMatrix().m[2][2], 1, 1e-3);
        ASSERT_TRUE(world.step(static_cast<int>(3 / world.timeStep())));
        EXPECT_NEAR(body->position().z, restZ, 1e-3) << "sank or rose";
        const Vec3 w = body->angularVelocity();
        EXPECT_LT(std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z), 1e-2) << "rocks";
        EXPECT_NEAR(body->position().x, restX, 1e-3) << "creeps";
    }
}

// Visual shapes are the records and collide with nothing; the collision
// shapes of a body with visuals collide and have no record.
TEST_F(MeshShapesTest, VisualsAreDrawnAndCollisionsCollide) {
    floor();
    Shape box;
    for (double& d : box.dimensions) d = 0.4;
    VisualShape sphere;
    sphere.shape.type = ShapeType::Sphere;
    sphere.shape.dimensions[0] = 0.3;
    sphere.shape.position[2] = 0.1;
    sphere.hasColor = true;
    sphere.color[0] = 10;
    sphere.color[1] = 20;
    sphere.color[2] = 30;
    VisualShape meshVisual;
    meshVisual.shape = meshShape(cubeMesh(0.2));
    CompoundBody drawnAsVisuals(univers, {box}, {sphere, meshVisual}, 1, cubeInertia(1, 0.4));
    CompoundBody onlyVisual(univers, {}, {meshVisual}, 1, cubeInertia(1, 0.2));
    ASSERT_TRUE(drawnAsVisuals.ok()) << drawnAsVisuals.error();
    ASSERT_TRUE(onlyVisual.ok()) << onlyVisual.error();
    EXPECT_EQ(drawnAsVisuals.shapeCount(), 2u);
    ASSERT_TRUE(drawnAsVisuals.setPosition(0, 0, 1).ok());
    ASSERT_TRUE(onlyVisual.setPosition(3, 0, 1).ok());
    drawnAsVisuals.setColor(200, 200, 200);

    const auto records = bodyRecords(univers);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(wire::getU32(records[0].data() + ELEMENT_TYPE_OFFSET), TYPE_SPHERE);
    EXPECT_EQ(wire::getU32(records[0].data() + ELEMENT_COULEUR_OFFSET), 10u | 20u << 8 | 30u << 16)
        << "a visual's own colour stays";
    EXPECT_EQ(wire::getU32(records[1].data() + ELEMENT_TYPE_OFFSET), TYPE_MESH);
    EXPECT_EQ(wire::getU32(records[1].data() + ELEMENT_COULEUR_OFFSET), 200u | 200u << 8 | 200u << 16);
    EXPECT_EQ(wire::getU32(records[2].data() + ELEMENT_TYPE_OFFSET), TYPE_MESH);

    advanceSeconds(1.5);
    // Its box rests on the ground (its visual sphere would sit 0.2 lower).
    EXPECT_NEAR(drawnAsVisuals.position().z, 0.2, 0.01);
    // The body without collision shapes falls through the ground.
    EXPECT_LT(onlyVisual.position().z, -2);
}

// Fixed scenery drawn from visuals collides as its shapes only.
TEST_F(MeshShapesTest, FixedSceneryCollidesAsItsShapesAndIsDrawnAsItsVisuals) {
    Shape slab;
    slab.dimensions[0] = slab.dimensions[1] = 4;
    slab.dimensions[2] = 0.2;
    slab.position[2] = -0.1;
    VisualShape look;
    look.shape = meshShape(cubeMesh(1));
    look.shape.position[0] = 1;
    look.shape.position[2] = 3;  // drawn up there, collides with nothing
    StaticShape scenery(univers, {slab}, {look});
    ASSERT_TRUE(scenery.ok()) << scenery.error();
    EXPECT_EQ(scenery.record().type, TYPE_MESH);
    EXPECT_NEAR(scenery.record().position[2], 3, 1e-12);
    Box& falling = boxAt(1, 0, 5, 0.4f);
    advanceSeconds(2.5);
    EXPECT_NEAR(falling.position().z, 0.2, 0.01) << "fell through the visual onto the slab";
    ASSERT_EQ(bodyRecords(univers).size(), 2u);
}

}  // namespace

namespace {

// Bodies of one collision group other than 0 pass through each other; of
// different groups, or of none, they collide.
TEST(CollisionGroups, OneGroupDoesNotCollideWithItself) {
    struct Case {
        const char* what;
        std::uint32_t lower, upper;
        bool collide;
    } cases[] = {{"no groups", 0, 0, true},
                 {"one group", 7, 7, false},
                 {"two groups", 7, 8, true},
                 {"one in a group", 7, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world(0, 0, -9.81);
        Plane ground(world, 0, 0, 1, 0);
        Box lower(world, 1, 1, 1, 1), upper(world, 1, 1, 1, 1);
        ASSERT_TRUE(lower.setPosition(0, 0, 0.5).ok());
        ASSERT_TRUE(upper.setPosition(0, 0, 2).ok());
        lower.setCollisionGroup(c.lower);
        upper.setCollisionGroup(c.upper);
        EXPECT_EQ(upper.collisionGroup(), c.upper);
        ASSERT_TRUE(world.step(static_cast<int>(2 / world.timeStep())));
        if (c.collide)
            EXPECT_NEAR(upper.position().z, 1.5, 0.01) << "rests on the lower box";
        else
            EXPECT_NEAR(upper.position().z, 0.5, 0.01) << "passed through to the ground";
    }
}

}  // namespace
