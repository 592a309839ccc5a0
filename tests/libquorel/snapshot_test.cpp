// What a universe publishes: the records of its objects, in reply order.
#include "snapshot/snapshot.h"

#include <gtest/gtest.h>
#include <ode/ode.h>
#include <quorel/palette.h>
#include <quorel/quorel.h>
#include <quorel/records.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "cull/culling.h"
#include "scenes.h"
#include "snapshot/published.h"
#include "world_fixture.h"

using namespace quorel;

namespace {

// Steps through the wire bytes in strides of ELEMENT_WIRE_SIZE, so an index into the result is the
// place in reply order: planes first, then bodies, then joints. The tests below index on that
// order.
std::vector<element_s> decodedRecords(const Snapshot& s) {
    const std::vector<std::uint8_t> bytes = allRecords(s);
    std::vector<element_s> out;
    for (std::size_t at = 0; at < bytes.size(); at += ELEMENT_WIRE_SIZE)
        out.push_back(decodeElement(&bytes[at]));
    return out;
}

// `c` must point to at least three bytes. The checks don't abort, so a wrong colour is reported
// channel by channel and the caller goes on to its next record.
void expectColour(const element_s& e, const std::uint8_t* c) {
    EXPECT_EQ(e.couleur[0], c[0]);
    EXPECT_EQ(e.couleur[1], c[1]);
    EXPECT_EQ(e.couleur[2], c[2]);
}

using SnapshotTest = WorldTest;

// How far a body may sink into a wall it hits.
constexpr double REST_TOLERANCE_WALL = 0.02;

// Within each kind, creation order holds. The order made here is boite, petite, charniere, sol,
// boule, mur; the order expected is sol, mur, boite, petite, boule, charniere.
TEST_F(SnapshotTest, RecordsComePlanesThenBodiesThenJointsWithTheirParams) {
    // Built in a mixed order on purpose.
    Box boite(univers, 0.4f, 0.6f, 0.8f, 2.0f);
    Sphere petite(univers, 0.25f, 1.0f);
    Hinge charniere(univers, boite, petite);
    Plane sol(univers, 0, 0, 1, -0.5f);
    Sphere boule(univers, 0.5f, 1.0f);
    Plane mur(univers, 0.5f, 0, 0.5f, 2);
    const std::vector<element_s> r = decodedRecords(*snapshotOf(univers));
    // Fatal, because the lines below index `r` up to 5 and `types` by the size of `r`.
    ASSERT_EQ(r.size(), 6u);
    const std::uint8_t types[] = {TYPE_PLAN, TYPE_PLAN, TYPE_BOITE, TYPE_SPHERE, TYPE_SPHERE, TYPE_CHARNIERE};
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].type, types[i]) << "record " << i;
    EXPECT_EQ(r[0].param[0], 0);
    EXPECT_EQ(r[0].param[2], 1);
    EXPECT_EQ(r[0].param[3], -0.5);
    // The normal (0.5, 0, 0.5) isn't of unit length, and the record keeps the numbers as given:
    // scaled to unit length they would read about 0.707 and 2.83.
    EXPECT_EQ(r[1].param[0], 0.5);
    EXPECT_EQ(r[1].param[3], 2);
    // The expected values stay float literals. 0.4f widened to double is about 0.400000006, which
    // EXPECT_DOUBLE_EQ would tell apart from 0.4.
    EXPECT_DOUBLE_EQ(r[2].param[0], 0.4f);
    EXPECT_DOUBLE_EQ(r[2].param[1], 0.6f);
    EXPECT_DOUBLE_EQ(r[2].param[2], 0.8f);
    EXPECT_DOUBLE_EQ(r[3].param[0], 0.25f);
    EXPECT_DOUBLE_EQ(r[4].param[0], 0.5f);
    expectColour(r[0], GROUND_COLOR);
    // Default colours count bodies of every type together, and only bodies: boule takes PALETTE[2]
    // although a hinge and a plane were made between it and petite.
    expectColour(r[2], PALETTE[0]);
    expectColour(r[3], PALETTE[1]);
    expectColour(r[4], PALETTE[2]);
    expectColour(r[5], HINGE_COLOR);
}

// The pose is set through raw ODE calls and no step runs before the snapshot, so the record must
// equal what ODE holds exactly, without a tolerance.
TEST_F(SnapshotTest, BodyRecordCopiesPositionAndRotationRowsFromOde) {
    Box b(univers, 1, 2, 3, 1);
    dMatrix3 rotation;
    dRFromEulerAngles(rotation, 0.3, -0.7, 1.1);
    dBodySetRotation(b.odeBody(), rotation);
    dBodySetPosition(b.odeBody(), 1.5, -2.25, 3.125);
    const element_s e = decodedRecords(*snapshotOf(univers))[0];
    const dReal* p = dBodyGetPosition(b.odeBody());
    const dReal* r = dBodyGetRotation(b.odeBody());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(e.position[k], p[k]);
    // An ODE rotation is three rows of four entries. Entries 3, 7 and 11 are padding with no
    // defined meaning, so they are skipped here and in the other rotation checks.
    for (int k = 0; k < 12; ++k)
        if (k % 4 != 3) {
            EXPECT_EQ(e.rotation[k], r[k]) << "rotation entry " << k;
        }
}

// The anchor and axis are in world coordinates, so the record's own pose must be neutral: zero
// position and identity rotation. Params 0 to 2 hold the anchor and 3 to 5 the axis at its drawn
// length. The axis (0, 3, 4) has length 5, so it becomes (0, 0.6, 0.8) times HINGE_DRAWN_LENGTH.
TEST_F(SnapshotTest, HingeRecordHoldsWorldAnchorAndScaledAxis) {
    testsupport::Scene s = testsupport::buildDemoScene(univers);
    EXPECT_TRUE(s.joints[0]->setAxis(0, 3, 4).ok());
    // Joints come last in reply order, so the last record is a hinge whatever planes and bodies
    // the scene has.
    const element_s h = decodedRecords(*snapshotOf(univers)).back();
    ASSERT_EQ(h.type, TYPE_CHARNIERE);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(h.position[k], 0);
    for (int k = 0; k < 12; ++k)
        if (k % 4 != 3) {
            // In rows of four the diagonal is at entries 0, 5 and 10, the multiples of 5 left once
            // the padding is skipped.
            EXPECT_EQ(h.rotation[k], k % 5 == 0 ? 1.0 : 0.0) << "rotation entry " << k;
        }
    EXPECT_NEAR(h.param[0], 0.0, 1e-6);
    EXPECT_NEAR(h.param[1], 0.2, 1e-6);
    EXPECT_NEAR(h.param[2], 0.4, 1e-6);
    EXPECT_NEAR(h.param[3], 0.0, 1e-9);
    EXPECT_NEAR(h.param[4], 0.6 * HINGE_DRAWN_LENGTH, 1e-9);
    EXPECT_NEAR(h.param[5], 0.8 * HINGE_DRAWN_LENGTH, 1e-9);
}

// Each case builds its own world, since destroying a body spoils the scene for the next one. Both
// ends are tried because the hinge may lose either body and must describe itself the same way.
TEST_F(SnapshotTest, HingeThatLostABodyKeepsTheAnchorAndAxisItHad) {
    for (const int lost : {0, 1}) {
        SCOPED_TRACE(lost == 0 ? "first body destroyed" : "second body destroyed");
        World u(0.0, 0.0, GRAVITY);
        testsupport::Scene s = testsupport::buildDemoScene(u);
        EXPECT_TRUE(s.joints[0]->setAxis(0, 3, 4).ok());
        s.bodies[lost].reset();
        // The world runs on after the loss, so that an anchor or axis worked out again from the
        // remaining body would have had the chance to drift from the values it had before.
        ASSERT_TRUE(u.step(10));
        const element_s h = decodedRecords(*snapshotOf(u)).back();
        ASSERT_EQ(h.type, TYPE_CHARNIERE);
        const double expected[6] = {0.0, 0.2, 0.4, 0.0, 0.6 * HINGE_DRAWN_LENGTH, 0.8 * HINGE_DRAWN_LENGTH};
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(h.param[k], expected[k], 1e-6) << "param " << k;
    }
}

// Box `a` is left alone as a control: it must still have PALETTE[0], which shows that a colour set
// on one object doesn't leak to its neighbours.
TEST_F(SnapshotTest, ColoursSetOnObjectsReplaceTheDefaults) {
    Plane& sol = floor();
    Box a(univers, 1, 1, 1, 1);
    Box b(univers, 1, 1, 1, 1);
    Hinge c(univers, a, b);
    sol.setColor(1, 2, 3);
    b.setColor(4, 5, 6);
    c.setColor(7, 8, 9);
    const std::vector<element_s> r = decodedRecords(*snapshotOf(univers));
    const std::uint8_t ground[] = {1, 2, 3}, box[] = {4, 5, 6}, hinge[] = {7, 8, 9};
    expectColour(r[0], ground);
    expectColour(r[1], PALETTE[0]);
    expectColour(r[2], box);
    expectColour(r[3], hinge);
}

TEST_F(SnapshotTest, PaletteRepeatsAfterItsLastColour) {
    std::vector<std::unique_ptr<Box>> boxes;
    // Two boxes past the end of the palette: the first must take PALETTE[0] again and the second
    // PALETTE[1], which tells a real wrap from a colour that merely stays at the first entry.
    for (std::size_t i = 0; i < PALETTE_SIZE + 2; ++i)
        boxes.push_back(std::make_unique<Box>(univers, 1, 1, 1, 1));
    const std::vector<element_s> r = decodedRecords(*snapshotOf(univers));
    for (std::size_t i = 0; i < r.size(); ++i) expectColour(r[i], PALETTE[i % PALETTE_SIZE]);
}

// Planes with a zero or infinite normal and a hinge from a body to itself give no record. The box
// is kept, but each bad size (-1, NaN and 0) is replaced by 1.
TEST_F(SnapshotTest, UnusableObjectsAreLeftOutAndDoNotCrash) {
    Plane sansNormale(univers, 0, 0, 0, 1);
    Plane infini(univers, 0, 0, INFINITY, 1);
    Box b(univers, -1, NAN, 0, -5);
    Hinge seule(univers, b, b);
    // Values without a usable direction or position are refused through the returned status, so
    // the caller can go on.
    EXPECT_FALSE(seule.setAxis(0, 0, 0).ok());
    EXPECT_FALSE(seule.setAnchor(NAN, 0, 0).ok());
    advanceSeconds(0.1);
    const std::vector<element_s> r = decodedRecords(*snapshotOf(univers));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, TYPE_BOITE);
    EXPECT_EQ(r[0].param[0], 1.0);
    EXPECT_EQ(r[0].param[1], 1.0);
    EXPECT_EQ(r[0].param[2], 1.0);
    // After 0.1 s of simulation a finite height shows that neither the NaN size nor the mass of -5
    // reached the integration.
    EXPECT_TRUE(std::isfinite(r[0].position[2]));
}

// A plane can act in the simulation and still be absent from the records, so the plane records
// can't be used to count what bodies collide with.
TEST_F(SnapshotTest, VerticalPlaneStopsBodiesButIsNotServed) {
    floor();
    Plane mur(univers, -1, 0, 0, -1);  // x = 1, solid beyond: viewers cannot draw it
    Sphere& boule = sphereAt(0, 0, 0.25, 0.25f);
    // At 4 per second the ball would be far past x = 1 after the second simulated below. With a
    // radius of 0.25 its centre must stop near 0.75, and up to 0.77 is accepted.
    dBodySetLinearVel(boule.odeBody(), 4, 0, 0);
    advanceSeconds(1);
    EXPECT_LT(dBodyGetPosition(boule.odeBody())[0], 1 - 0.25 + REST_TOLERANCE_WALL);
    const std::vector<element_s> r = decodedRecords(*snapshotOf(univers));
    ASSERT_EQ(r.size(), 2u);
    // A z component of 1 shows that the plane served is the floor and not the wall.
    EXPECT_EQ(r[0].param[2], 1);
    EXPECT_EQ(r[1].type, TYPE_SPHERE);
}

TEST_F(SnapshotTest, RestingChunksAreSharedWhileMovingOnesAreRebuilt) {
    // Two chunks of resting boxes, and one box falling in a third chunk.
    testsupport::Scene grid = testsupport::buildRestingGrid(univers, 16, 8, 0.4f, 1.0f);
    // Made after the grid on purpose: chunks fill in creation order, so the 16 * 8 = 128 grid
    // boxes fill the first two and this one is alone in the third. Made first, it would move
    // through chunk 0 and force that one to be rebuilt.
    boxAt(100, 100, 50, 0.4f);
    // The falling box must still be in the air at the second snapshot: in 1.1 s it drops about 6
    // from its height of 50.
    advanceSeconds(1);  // long enough for the grid to fall asleep
    const std::shared_ptr<const Snapshot> before = snapshotOf(univers);
    advanceSeconds(0.1);
    const std::shared_ptr<const Snapshot> after = snapshotOf(univers);
    ASSERT_EQ(after->bodies.size(), 3u);
    // These compare pointers, not bytes: an unchanged chunk must be the very same object in both
    // snapshots, and a changed one a new object.
    EXPECT_EQ(after->bodies[0], before->bodies[0]);
    EXPECT_EQ(after->bodies[1], before->bodies[1]);
    EXPECT_NE(after->bodies[2], before->bodies[2]);
    EXPECT_EQ(after->planes, before->planes);
    EXPECT_GT(after->steps, before->steps);
    EXPECT_NE(after->content, before->content) << "a chunk changed";
    EXPECT_NE(after->content, 0u);
}

TEST_F(SnapshotTest, SleepingSceneKeepsItsTimeAndWakesOnChange) {
    testsupport::Scene grid = testsupport::buildRestingGrid(univers, 4, 4, 0.4f, 1.0f);
    advanceSeconds(1);
    const std::shared_ptr<const Snapshot> asleep = snapshotOf(univers);
    advanceSeconds(1);
    const std::shared_ptr<const Snapshot> later = snapshotOf(univers);
    // One second is 100 steps of 0.01 s. The step count must go on although the chunks and
    // `content` stay the same, so `content` alone tells a reader whether there is anything new to
    // read.
    EXPECT_EQ(later->steps, asleep->steps + 100) << "time goes on while everything sleeps";
    EXPECT_EQ(later->bodies[0], asleep->bodies[0]);
    EXPECT_EQ(later->content, asleep->content) << "the same chunks, the same content";
    // Moved through the library: wakes and falls.
    EXPECT_TRUE(grid.bodies[5]->setPosition(0, 0, 3).ok());
    advanceSeconds(0.2);
    EXPECT_NE(snapshotOf(univers)->content, asleep->content);
    // 3 - 0.196 = 2.804. ODE moves in steps, and 20 of them fall about 0.01 further than this
    // formula, which the tolerance of 0.05 covers.
    const double fallen = 3 - 0.5 * 9.81 * 0.2 * 0.2;
    // Record 0 is the ground plane, so the body at index i is at record 1 + i.
    EXPECT_NEAR(decodedRecords(*snapshotOf(univers))[1 + 5].position[2], fallen, 0.05);
    advanceSeconds(2);
    // Woken through raw ODE calls between two advances: moves too.
    dBodyEnable(grid.bodies[6]->odeBody());
    // In ODE, setting a velocity doesn't wake a disabled body, which is why it is enabled first.
    // In 0.1 s it climbs about 0.3 - 0.05 = 0.25 above where it rested.
    dBodySetLinearVel(grid.bodies[6]->odeBody(), 0, 0, 3);
    advanceSeconds(0.1);
    EXPECT_GT(decodedRecords(*snapshotOf(univers))[1 + 6].position[2], 0.3);
}

// A box of 1 by 2 by 2 has a half diagonal of sqrt(0.25 + 1 + 1) = 1.5. Each body takes
// SPHERE_FLOATS floats: its centre, then its radius.
TEST_F(SnapshotTest, BoundingSpheresHoldTheirBodies) {
    boxAt(1, 2, 3, 1, 2, 2);
    sphereAt(0, 0, 0, 0.5f);
    const std::shared_ptr<const Snapshot> snap = snapshotOf(univers);
    const float* spheres = snap->bodies[0]->spheres.data();
    EXPECT_FLOAT_EQ(spheres[0], 1);
    EXPECT_FLOAT_EQ(spheres[1], 2);
    EXPECT_FLOAT_EQ(spheres[2], 3);
    // The radius may be slightly larger than the exact value but never smaller, or the sphere
    // would no longer hold the whole body.
    EXPECT_GE(spheres[3], 1.5f);
    EXPECT_LT(spheres[3], 1.501f);
    EXPECT_GE(spheres[SPHERE_FLOATS + 3], 0.5f);
    EXPECT_LT(spheres[SPHERE_FLOATS + 3], 0.501f);
}

// The objects are destroyed at the end of the test, after their world, so their destructors are
// exercised in the detached state too.
TEST_F(SnapshotTest, ObjectsOutliveTheirUniverseSafely) {
    auto u = std::make_unique<World>(0, 0, -9.81);
    Box b(*u, 1, 1, 1, 1);
    Plane p(*u, 0, 0, 1, 0);
    auto other = std::make_unique<Box>(*u, 1, 1, 1, 1);
    Hinge c(*u, b, *other);
    other.reset();  // a hinge that lost a body still describes itself
    EXPECT_TRUE(u->start().ok());
    u.reset();  // stops the thread and frees the world; the objects are detached
    EXPECT_EQ(b.world(), nullptr);
    // Setters on detached objects change nothing: the records stay those of
    // the moment the universe went.
    const element_s boxBefore = b.record();
    const element_s hingeBefore = c.record();
    b.setColor(1, 2, 3);
    // A setter on a detached object still reports success, so its result doesn't tell the caller
    // that nothing was changed.
    EXPECT_TRUE(b.setPosition(7, 8, 9).ok());
    EXPECT_TRUE(c.setAxis(0, 1, 0).ok());
    EXPECT_TRUE(c.setAnchor(4, 5, 6).ok());
    c.setColor(1, 2, 3);
    // The records are compared in their wire form, since the bytes of the structs themselves may
    // include padding that differs between equal records.
    std::uint8_t before[ELEMENT_WIRE_SIZE], after[ELEMENT_WIRE_SIZE];
    encodeElement(boxBefore, before);
    encodeElement(b.record(), after);
    EXPECT_EQ(0, std::memcmp(before, after, ELEMENT_WIRE_SIZE)) << "box record changed";
    encodeElement(hingeBefore, before);
    encodeElement(c.record(), after);
    EXPECT_EQ(0, std::memcmp(before, after, ELEMENT_WIRE_SIZE)) << "hinge record changed";
}

TEST_F(SnapshotTest, ObjectsThatOutliveTheirUniverseStillTellTheirLastRecords) {
    auto u = std::make_unique<World>(0, 0, -9.81);
    Box boite(*u, 0.4f, 0.4f, 0.4f, 1);
    EXPECT_TRUE(boite.setPosition(1, 2, 3).ok());
    Sphere boule(*u, 0.5f, 1);
    EXPECT_TRUE(boule.setPosition(-1, 0, 2).ok());
    Hinge charniere(*u, boite, boule);
    EXPECT_TRUE(charniere.setAnchor(0, 1, 2.5f).ok());
    EXPECT_TRUE(charniere.setAxis(0, 0, 2).ok());
    Hinge unmade(*u, boite, boite);  // no joint can be made on one body
    // The world goes before any record() call below, so every record must come from what the
    // objects kept for themselves.
    u.reset();
    EXPECT_EQ(charniere.joint(), nullptr);
    // The axis (0, 0, 2) is scaled to unit length before it is drawn, hence HINGE_DRAWN_LENGTH
    // alone in the last param. A hinge that never had a joint still gives a record of its type,
    // with all params zero, although a snapshot leaves such a hinge out.
    struct Case {
        const char* name;
        element_s record;
        std::uint8_t type;
        double position[3];
        double params[6];
    } cases[] = {
        {"box", boite.record(), TYPE_BOITE, {1, 2, 3}, {0.4, 0.4, 0.4, 0, 0, 0}},
        {"sphere", boule.record(), TYPE_SPHERE, {-1, 0, 2}, {0.5, 0, 0, 0, 0, 0}},
        {"hinge", charniere.record(), TYPE_CHARNIERE, {0, 0, 0}, {0, 1, 2.5, 0, 0, HINGE_DRAWN_LENGTH}},
        {"hinge without a joint", unmade.record(), TYPE_CHARNIERE, {0, 0, 0}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.record.type, c.type);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c.record.position[k], c.position[k], 1e-6) << "position " << k;
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(c.record.param[k], c.params[k], 1e-6) << "param " << k;
    }
}

TEST_F(SnapshotTest, ObjectsComeAndGoWhileTheSimulationRuns) {
    floor();
    EXPECT_TRUE(univers.start().ok());
    const std::uint64_t start = univers.steps();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Both conditions must be met: 200 rounds of making and destroying objects, and 20 steps by
    // the simulation thread, so that the two really overlap. The deadline inside the loop ends it
    // if the thread never gets its turn.
    for (int round = 0; round < 200 || univers.steps() < start + 20; ++round) {
        auto a = std::make_unique<Box>(univers, 0.3f, 0.3f, 0.3f, 1);
        auto b = std::make_unique<Sphere>(univers, 0.2f, 1);
        EXPECT_TRUE(a->setPosition(round % 7, 0, 1).ok());
        EXPECT_TRUE(b->setPosition(round % 7, 0.5, 1).ok());
        auto c = std::make_unique<Hinge>(univers, *a, *b);
        EXPECT_TRUE(c->setAnchor(round % 7, 0.25f, 1).ok());
        // Odd rounds destroy the hinge before its bodies. Even rounds destroy body `a` under a
        // live hinge, which then goes at the end of the round before `b`, as locals are destroyed
        // in reverse order.
        if (round % 2) c.reset();
        a.reset();
        auto p = std::make_unique<Plane>(univers, 0, 0, 1, -1);
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the simulation thread makes progress";
    }
    // The thread must be stopped first, since step() refuses to run beside it. The step that
    // follows publishes a state in which the last round's objects are gone, leaving only the
    // floor.
    univers.stop();
    ASSERT_TRUE(univers.step(1));
    const std::shared_ptr<const Snapshot> s = snapshotOf(univers);
    EXPECT_EQ(s->bodyCount, 0u);
    EXPECT_EQ(s->jointCount, 0u);
    EXPECT_EQ(s->planeCount(), 1u);
}

TEST_F(SnapshotTest, StartedUniverseStepsInTheBackgroundAndTakesNewObjects) {
    floor();
    EXPECT_TRUE(univers.start().ok());
    // While the thread runs, stepping by hand is refused, so that only one of them advances the
    // world.
    EXPECT_FALSE(univers.step(1));
    std::vector<std::unique_ptr<Box>> boxes;
    for (int i = 0; i < 50; ++i) {
        boxes.push_back(std::make_unique<Box>(univers, 0.2f, 0.2f, 0.2f, 1));
        EXPECT_TRUE(boxes.back()->setPosition(i, 0, 2).ok());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::shared_ptr<const Snapshot> s = snapshotOf(univers);
    // Waits for both conditions: all 50 boxes published, and enough steps for the fall checked at
    // the end. The time limit turns a stuck thread into a failed check instead of a hang.
    while (std::chrono::steady_clock::now() < deadline && (s->bodyCount < 50 || s->steps < 100)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s = snapshotOf(univers);
    }
    ASSERT_EQ(s->bodyCount, 50u);
    // Done while the thread is still running, so removal from a live world is covered as well as
    // insertion.
    boxes.erase(boxes.begin(), boxes.begin() + 25);
    univers.stop();
    EXPECT_TRUE(univers.step(1));
    EXPECT_EQ(snapshotOf(univers)->bodyCount, 25u);
    const std::vector<element_s> r = decodedRecords(*snapshotOf(univers));
    // Record 0 is the floor and record 1 the first box left. It started at a height of 2, and a
    // fall of 0.05 takes only about 0.1 s.
    EXPECT_LT(r[1].position[2], 1.95) << "the boxes fell";
}

// The snapshot holds exactly the bodies left, in creation order, with their
// current records, then the hinges left, linked to bodies that are left.
void expectBodiesAndHinges(const Snapshot& snap, const std::vector<std::unique_ptr<Box>>& boxes,
                           const std::vector<std::unique_ptr<Hinge>>& hinges) {
    // Removed boxes are null entries. Skipping them gives each remaining body the index it must
    // have in the snapshot.
    std::vector<const Body*> left;
    for (const auto& b : boxes)
        if (b) left.push_back(b.get());
    // A fatal check returns from this helper only, not from the test that called it.
    ASSERT_EQ(snap.bodyCount, left.size());
    std::vector<std::uint8_t> expected(ELEMENT_WIRE_SIZE);
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Chunks must be full up to the last one, or this arithmetic finds the wrong body. With 64
        // to a chunk, body 70 is in chunk 1 at slot 6, so removing an earlier body shifts all
        // later ones down.
        const RecordChunk& chunk = *snap.bodies[i / SNAPSHOT_CHUNK_SIZE];
        const std::uint8_t* got = chunk.records.data() + (i % SNAPSHOT_CHUNK_SIZE) * ELEMENT_WIRE_SIZE;
        encodeElement(left[i]->record(), expected.data());
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got))
            << "body " << i << " of " << left.size();
        ASSERT_FLOAT_EQ(chunk.spheres[(i % SNAPSHOT_CHUNK_SIZE) * SPHERE_FLOATS],
                        static_cast<float>(left[i]->record().position[0]));
    }
    std::size_t j = 0;
    for (const auto& h : hinges) {
        if (!h) continue;
        ASSERT_LT(j / SNAPSHOT_CHUNK_SIZE, snap.joints.size());
        const RecordChunk& chunk = *snap.joints[j / SNAPSHOT_CHUNK_SIZE];
        // Each joint has JOINT_LINKS entries, which are indexes into the bodies of this same
        // snapshot; a negative one links to no body. An index left over from before a removal
        // could point past the end, which the check below catches.
        const std::int32_t* links = chunk.links.data() + (j % SNAPSHOT_CHUNK_SIZE) * JOINT_LINKS;
        for (int k = 0; k < 2; ++k)
            if (links[k] >= 0) {
                ASSERT_LT(static_cast<std::size_t>(links[k]), left.size());
            }
        // A hinge that lost its bodies still counts here: only a destroyed hinge is skipped.
        ++j;
    }
    EXPECT_EQ(snap.jointCount, j);
}

TEST_F(SnapshotTest, RemovingManyBodiesKeepsTheOthersRecordsInCreationOrder) {
    // 10 chunks of boxes resting on the ground, every tenth hinged to the
    // next; removed in batches between snapshots, from the end, then in a
    // random order, while the others sleep (their records are then carried
    // over from snapshot to snapshot instead of being read again).
    floor();
    std::vector<std::unique_ptr<Box>> boxes;
    std::vector<std::unique_ptr<Hinge>> hinges;
    const std::size_t n = 10 * SNAPSHOT_CHUNK_SIZE;
    for (std::size_t i = 0; i < n; ++i) {
        boxes.push_back(std::make_unique<Box>(univers, 0.4f, 0.4f, 0.4f, 1));
        // Rows of 32 boxes, 1 apart. A height of 0.2 is half the side of 0.4, so they start in
        // contact with the ground and can soon fall asleep.
        EXPECT_TRUE(boxes.back()->setPosition((i % 32) * 1.0, (i / 32) * 1.0, 0.2).ok());
    }
    for (std::size_t i = 0; i + 1 < n; i += 10) {
        hinges.push_back(std::make_unique<Hinge>(univers, *boxes[i], *boxes[i + 1]));
        // The anchor is halfway between the two boxes. `i` is even, so i % 32 is at most 30 and
        // box i + 1 is always in the same row.
        EXPECT_TRUE(hinges.back()->setAnchor((i % 32) * 1.0f + 0.5f, (i / 32) * 1.0f, 0.2f).ok());
        EXPECT_TRUE(hinges.back()->setAxis(0, 1, 0).ok());
    }
    advanceSeconds(3);
    std::size_t asleep = 0;
    for (const auto& b : boxes) asleep += dBodyIsEnabled(b->odeBody()) == 0;
    // Guards the purpose of the test: with most boxes awake, their records would be read afresh
    // and the carrying over would hardly be exercised.
    EXPECT_GT(asleep, n / 2) << "most boxes sleep, so their records are carried over";
    expectBodiesAndHinges(*snapshotOf(univers), boxes, hinges);

    std::vector<std::size_t> order;
    // The decrement happens inside the condition, so the body sees n - 1 down to n / 2 and the
    // unsigned index never wraps.
    for (std::size_t i = n; i-- > n / 2;) order.push_back(i);  // the last half, from the end
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < n / 2; ++i) rest.push_back(i);
    // The fixed seed gives the same order on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 random(11);
    std::shuffle(rest.begin(), rest.end(), random);
    order.insert(order.end(), rest.begin(), rest.end());
    std::size_t removed = 0;
    // The batches add up to 381. With 64 to a chunk, n is 640, and the batch of 200 goes from 175
    // to 375 removed, crossing at 320 from the tail half into the shuffled half.
    for (std::size_t batch : {1, 7, 64, 100, 3, 200, 1, 5}) {
        for (std::size_t k = 0; k < batch && removed < order.size(); ++k) boxes[order[removed++]].reset();
        if (batch % 2 == 1)  // a hinge goes too, now and then
            for (auto& h : hinges)
                if (h) {
                    h.reset();
                    break;
                }
        ASSERT_TRUE(univers.step(1));
        SCOPED_TRACE(testing::Message() << removed << " removed");
        expectBodiesAndHinges(*snapshotOf(univers), boxes, hinges);
    }
    while (removed < order.size()) boxes[order[removed++]].reset();
    ASSERT_TRUE(univers.step(1));
    // With no body left, any link that isn't negative fails, so the remaining hinges must all have
    // let go of their bodies.
    expectBodiesAndHinges(*snapshotOf(univers), boxes, hinges);
    // Empty chunks are not kept: when the last body goes, the list of chunks is empty too.
    EXPECT_TRUE(snapshotOf(univers)->bodies.empty());
}

// Everything a reader of a snapshot may look at, copied out.
struct SnapshotImage {
    std::vector<std::uint8_t> records;
    std::vector<float> spheres;
    std::vector<std::int32_t> links;

    // Copies values and keeps no pointer to the chunks, so if a chunk is later overwritten, a new
    // image of the same snapshot differs from the old one.
    explicit SnapshotImage(const Snapshot& s) : records(allRecords(s)) {
        for (const auto& c : s.bodies) {
            spheres.insert(spheres.end(), c->spheres.begin(), c->spheres.end());
        }
        for (const auto& c : s.joints) {
            spheres.insert(spheres.end(), c->spheres.begin(), c->spheres.end());
            links.insert(links.end(), c->links.begin(), c->links.end());
        }
    }

    bool operator==(const SnapshotImage& o) const {
        return records == o.records && spheres == o.spheres && links == o.links;
    }
};

// The snapshot's first bodies are `bodies`, each with the record its current
// state encodes.
void expectCurrentRecords(const Snapshot& snap, const std::vector<std::unique_ptr<Body>>& bodies) {
    // The snapshot may hold more bodies than `bodies`, as long as the extra ones were created
    // later; only the first ones are compared.
    ASSERT_GE(snap.bodyCount, bodies.size());
    std::vector<std::uint8_t> expected(ELEMENT_WIRE_SIZE);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const RecordChunk& chunk = *snap.bodies[i / SNAPSHOT_CHUNK_SIZE];
        const std::size_t j = i % SNAPSHOT_CHUNK_SIZE;
        // record() reads the live state, so no step may run between taking the snapshot and
        // calling this helper.
        const element_s e = bodies[i]->record();
        encodeElement(e, expected.data());
        ASSERT_TRUE(
            std::equal(expected.begin(), expected.end(), chunk.records.data() + j * ELEMENT_WIRE_SIZE))
            << "body " << i;
        // The sphere's centre must be exactly the position converted to float; only the radius is
        // rounded outwards.
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(chunk.spheres[j * SPHERE_FLOATS + k], static_cast<float>(e.position[k]))
                << "body " << i;
    }
}

TEST_F(SnapshotTest, HeldSnapshotKeepsItsBytesWhileLaterOnesAreBuilt) {
    // A falling pile over several chunks, and a hinged pair: every chunk is
    // rebuilt at every step, so the storage of snapshots let go is reused.
    testsupport::Scene pile = testsupport::buildPile(univers, 3 * SNAPSHOT_CHUNK_SIZE + 10, 0.4f);
    // Made after the pile, so that the pile's bodies come first, as expectCurrentRecords needs.
    testsupport::Scene pair = testsupport::buildDemoScene(univers);
    ASSERT_TRUE(univers.step(5));
    const std::shared_ptr<const Snapshot> held = snapshotOf(univers);
    const SnapshotImage image(*held);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(univers.step(1));
        // Let go at the end of each round, which frees its chunks for reuse by the next build
        // while `held` stays alive.
        const std::shared_ptr<const Snapshot> now = snapshotOf(univers);
        // Shows that the chunk was really built anew; with a shared chunk the comparison below
        // would prove nothing.
        ASSERT_NE(now->bodies[0], held->bodies[0]);
        ASSERT_TRUE(SnapshotImage(*held) == image) << "after " << i + 1 << " more steps";
    }
    EXPECT_FALSE(SnapshotImage(*snapshotOf(univers)) == image) << "the scene moves at all";
    expectCurrentRecords(*snapshotOf(univers), pile.bodies);
}

TEST_F(SnapshotTest, ChunkWithOneBodyWokenHoldsEveryBodysCurrentRecord) {
    // Three chunks of resting boxes; after many snapshots (so that reused
    // storage holds records of earlier states), one body in the middle of
    // the second chunk is woken, then one at its start, then one at its end:
    // the others of its chunk keep their records.
    testsupport::Scene grid = testsupport::buildRestingGrid(univers, 16, 12, 0.4f, 1.0f);
    advanceSeconds(2);
    // A middle, the first and the last slot of the second chunk: with 64 to a chunk, bodies 84, 64
    // and 127. An error at either border of the copied range would show in one of them.
    for (std::size_t woken : {SNAPSHOT_CHUNK_SIZE + 20, SNAPSHOT_CHUNK_SIZE, 2 * SNAPSHOT_CHUNK_SIZE - 1}) {
        SCOPED_TRACE(woken);
        EXPECT_TRUE(grid.bodies[woken]->setPosition(0, 0, 3).ok());
        // Compares after each single step, while one body of the chunk changes and its neighbours
        // must keep their records.
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(univers.step(1));
            expectCurrentRecords(*snapshotOf(univers), grid.bodies);
        }
        advanceSeconds(3);  // asleep again
        expectCurrentRecords(*snapshotOf(univers), grid.bodies);
    }
}

TEST_F(SnapshotTest, SnapshotsHeldAndLetGoInAnotherThreadKeepTheirBytes) {
    // The test's thread advances and hands each snapshot to a reader, which
    // holds a few at a time and lets the oldest go, often last: their chunks
    // are then reused by later builds. A held snapshot must never change.
    testsupport::Scene pile = testsupport::buildPile(univers, 2 * SNAPSHOT_CHUNK_SIZE, 0.4f);
    testsupport::Scene pair = testsupport::buildDemoScene(univers);
    struct Handed {
        std::shared_ptr<const Snapshot> snapshot;
        // Taken by the test's thread before the snapshot is handed over, so it shows the bytes as
        // they were when published.
        std::unique_ptr<SnapshotImage> image;
    };
    // Guards `queue`, `done`, `changed` and `checked`. The reader's own `held` needs no lock.
    std::mutex lock;
    std::condition_variable handed;
    std::deque<Handed> queue;
    bool done = false;
    int changed = 0;
    int checked = 0;
    std::thread reader([&] {
        std::deque<Handed> held;
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            // The predicate covers spurious wakes, and notices sent before the reader was waiting.
            handed.wait(guard, [&] { return done || !queue.empty(); });
            // An empty queue here means `done` is set. Testing the queue rather than `done` makes
            // the reader take everything still queued before it leaves.
            if (queue.empty()) break;
            held.push_back(std::move(queue.front()));
            queue.pop_front();
            // The lock is released while comparing and letting go, so the last reference to a
            // snapshot can be dropped at the same moment as the other thread builds a new one.
            guard.unlock();
            int wrong = 0;
            int seen = 0;
            // Up to three snapshots stay held. When a fourth arrives, the oldest is compared with
            // its image after several later steps may have run, and then let go.
            while (held.size() > 3) {
                wrong += !(SnapshotImage(*held.front().snapshot) == *held.front().image);
                ++seen;
                held.pop_front();
            }
            guard.lock();
            changed += wrong;
            checked += seen;
        }
        // The loop is left with the lock held, so the counters can be updated directly. These are
        // the last snapshots, at most three, that were never pushed out.
        for (const Handed& h : held) {
            changed += !(SnapshotImage(*h.snapshot) == *h.image);
            ++checked;
        }
    });
    constexpr int STEPS = 100;
    for (int i = 0; i < STEPS; ++i) {
        ASSERT_TRUE(univers.step(1));
        Handed h{snapshotOf(univers), nullptr};
        h.image = std::make_unique<SnapshotImage>(*h.snapshot);
        {
            std::lock_guard<std::mutex> guard(lock);
            queue.push_back(std::move(h));
        }
        handed.notify_one();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    handed.notify_one();
    // After the join the reader is gone, so the counters can be read without the lock.
    reader.join();
    // Each snapshot handed over must have been compared exactly once, so that zero changes can't
    // come from checks that never ran.
    EXPECT_EQ(checked, STEPS);
    EXPECT_EQ(changed, 0);
}

}  // namespace

TEST_F(SnapshotTest, SceneAsleepBeforeStartGoesOnBeingPublishedOnceStarted) {
    struct Case {
        // Halved to give the second side of the grid: 0 makes a 2 by 0 grid, which leaves the
        // ground alone, and 4 makes 2 by 2.
        const char* name;
        int boxes;
    } cases[] = {{"a ground plane alone", 0}, {"boxes resting on the ground", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World u(0.0, 0.0, GRAVITY);
        testsupport::Scene grid = testsupport::buildRestingGrid(u, 2, c.boxes / 2, 0.4f, 1.0f);
        ASSERT_TRUE(u.step(300));  // long enough for everything to fall asleep
        const std::uint64_t before = snapshotOf(u)->steps;
        EXPECT_TRUE(u.start().ok());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Reads the step count from the published snapshot, not from the world, so the wait ends
        // only if the thread goes on publishing when no body changes.
        while (snapshotOf(u)->steps < before + 5 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        u.stop();
        const std::shared_ptr<const Snapshot> s = snapshotOf(u);
        EXPECT_GE(s->steps, before + 5);
        EXPECT_EQ(s->planeCount(), 1u);
        EXPECT_EQ(s->bodyCount, static_cast<std::size_t>(c.boxes));
    }
}

TEST_F(SnapshotTest, OnlyStepsTheWallClockCanPaceAreTaken) {
    // Both limits are themselves accepted. The refused values include NaN, which fails every
    // ordinary comparison and so needs a range check that doesn't let it through.
    struct Case {
        double seconds;
        bool taken;
    } cases[] = {
        {0.0, false},
        {-0.01, false},
        {std::nan(""), false},
        {INFINITY, false},
        {1e-10, false},
        {1e300, false},
        {MIN_STEP_SECONDS, true},
        {0.01, true},
        {MAX_STEP_SECONDS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // A new world for each case, so that a refused value is seen to leave the default step and
        // not one set by an earlier case.
        World u(0.0, 0.0, GRAVITY);
        EXPECT_EQ(u.setTimeStep(c.seconds).ok(), c.taken);
        EXPECT_EQ(u.timeStep(), c.taken ? c.seconds : DEFAULT_STEP_SECONDS);
    }
    // The shortest step runs, many steps to each wake of the thread.
    EXPECT_TRUE(univers.setTimeStep(MIN_STEP_SECONDS).ok());
    Box b(univers, 0.4f, 0.4f, 0.4f, 1);
    EXPECT_TRUE(univers.start().ok());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // 100 steps are enough to show progress; the deadline only bounds the wait when the thread
    // doesn't advance.
    while (univers.steps() < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    univers.stop();
    EXPECT_GE(univers.steps(), 100u);
}
