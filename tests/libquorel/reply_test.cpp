// The bytes of a reply built from a snapshot and a request.
#include "cull/reply.h"

#include <gtest/gtest.h>
#include <quorel/quorel.h>
#include <quorel/records.h>

#include <random>

#include "cull/culling.h"
#include "math/view_volume.h"
#include "scenes.h"
#include "snapshot/published.h"
#include "viewer_peer.h"
#include "world_fixture.h"

using namespace quorel;

namespace {

// The request of an eye at (ex, 0, 10) looking down along -z with the
// viewer's frustum values: it sees about 5 units around (ex, 0, 0).
frustum_s lookingDownFrom(float ex) {
    float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, ex, 0, 10, 1};
    return testsupport::requestFor(inverse);
}

class ReplyTest : public WorldTest {
  protected:
    // Two boxes 100 apart, hinged, over the ground plane.
    Plane sol{univers, 0, 0, 1, 0};
    Box gauche{univers, 1, 1, 1, 1};
    Box droite{univers, 1, 1, 1, 1};
    Hinge charniere{univers, gauche, droite};

    void SetUp() override {
        EXPECT_TRUE(gauche.setPosition(0, 0, 0.5).ok());
        EXPECT_TRUE(droite.setPosition(100, 0, 0.5).ok());
    }

    std::vector<std::uint8_t> reply(const frustum_s& request) {
        CullMemory memory;
        std::vector<std::uint8_t> out;
        buildReply(*snapshotOf(univers), request, memory, out);
        return out;
    }

    static std::vector<std::uint8_t> typesOf(const std::vector<std::uint8_t>& r) {
        std::vector<std::uint8_t> types;
        for (std::size_t at = COUNT_WIRE_SIZE; at < r.size(); at += ELEMENT_WIRE_SIZE)
            types.push_back(r[at + ELEMENT_TYPE_OFFSET]);
        return types;
    }
};

TEST_F(ReplyTest, CountLeadsTheRecordsAndMatchesThem) {
    const std::vector<std::uint8_t> r = reply(lookingDownFrom(0));
    ASSERT_GE(r.size(), COUNT_WIRE_SIZE);
    const std::int32_t count = decodeCount(r.data());
    EXPECT_EQ(r.size(), COUNT_WIRE_SIZE + count * ELEMENT_WIRE_SIZE);
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], 0);
}

TEST_F(ReplyTest, HingeGoesWithEitherOfItsBodies) {
    struct Case {
        const char* what;
        float eyeX;
        std::vector<std::uint8_t> types;
    } cases[] = {
        {"first body seen", 0, {TYPE_PLAN, TYPE_BOITE, TYPE_CHARNIERE}},
        {"second body seen", 100, {TYPE_PLAN, TYPE_BOITE, TYPE_CHARNIERE}},
        {"neither body seen", 50, {TYPE_PLAN}},
    };
    for (const Case& c : cases) EXPECT_EQ(typesOf(reply(lookingDownFrom(c.eyeX))), c.types) << c.what;
}

TEST_F(ReplyTest, UntrustworthyRequestGetsEveryRecordInOrder) {
    frustum_s f = lookingDownFrom(50);
    f.planes[PLANE_TOP][1] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::uint8_t> r = reply(f);
    const std::vector<std::uint8_t> all = allRecords(*snapshotOf(univers));
    ASSERT_EQ(r.size(), COUNT_WIRE_SIZE + all.size());
    EXPECT_TRUE(std::equal(all.begin(), all.end(), r.begin() + COUNT_WIRE_SIZE));
    EXPECT_EQ(typesOf(r), (std::vector<std::uint8_t>{TYPE_PLAN, TYPE_BOITE, TYPE_BOITE, TYPE_CHARNIERE}));
}

TEST_F(ReplyTest, VisibleBodiesKeepCreationOrderAcrossChunks) {
    std::vector<std::unique_ptr<Box>> row;
    for (std::size_t i = 0; i < 3 * SNAPSHOT_CHUNK_SIZE; ++i) {
        row.push_back(std::make_unique<Box>(univers, 0.1f, 0.1f, 0.1f, 1));
        EXPECT_TRUE(row.back()->setPosition(i % 2 ? 1 : 100, 0, 0.05 + i * 1e-3).ok());
    }
    const std::vector<std::uint8_t> r = reply(lookingDownFrom(0));
    // The first box at x = 0, then every other box of the row at x = 1.
    const std::int32_t count = decodeCount(r.data());
    ASSERT_EQ(count, static_cast<std::int32_t>(1 + 1 + 3 * SNAPSHOT_CHUNK_SIZE / 2 + 1));
    double lastZ = -1;
    for (std::int32_t i = 2; i < count - 1; ++i) {
        const element_s e = decodeElement(&r[COUNT_WIRE_SIZE + i * ELEMENT_WIRE_SIZE]);
        EXPECT_EQ(e.position[0], 1);
        EXPECT_GT(e.position[2], lastZ);
        lastZ = e.position[2];
    }
}

TEST_F(ReplyTest, BodiesInViewSideBySideAcrossChunksAreOnePiece) {
    // Bodies 2 to 193 in view, spread over four chunks; the fixture's first
    // box is in view too, its second (body 1) is not.
    std::vector<std::unique_ptr<Box>> row;
    for (std::size_t i = 0; i < 3 * SNAPSHOT_CHUNK_SIZE; ++i) {
        row.push_back(std::make_unique<Box>(univers, 0.01f, 0.01f, 0.01f, 1));
        EXPECT_TRUE(row.back()->setPosition(0.01 * static_cast<double>(i), 1, 0.5).ok());
    }
    const std::shared_ptr<const Snapshot> snapshot = snapshotOf(univers);
    CullMemory memory;
    ReplyPieces pieces;
    gatherReply(*snapshot, lookingDownFrom(0), memory, pieces);
    ASSERT_EQ(pieces.count, static_cast<std::int32_t>(1 + 1 + row.size() + 1));
    // The plane, the first box, the row, the hinge.
    ASSERT_EQ(pieces.pieces.size(), 4u);
    EXPECT_EQ(pieces.pieces[2].size, row.size() * ELEMENT_WIRE_SIZE);
    // The same bytes as the reply built into one buffer.
    std::vector<std::uint8_t> joined(COUNT_WIRE_SIZE), built;
    encodeCount(pieces.count, joined.data());
    for (const ReplyPiece& p : pieces.pieces) joined.insert(joined.end(), p.data, p.data + p.size);
    buildReply(*snapshot, lookingDownFrom(0), memory, built);
    EXPECT_EQ(joined, built);
}

// The request of an eye at (x, y, z + 10) looking down along -z, seeing a
// square of half-width `half` around (x, y) at height z.
frustum_s lookingDownAt(float x, float y, float z, float half) {
    float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z + 10, 1};
    const float w = half * VIEW_NEAR / 10;
    return getFrustum(inverse, -w, w, -w, w, VIEW_NEAR, VIEW_FAR);
}

TEST_F(ReplyTest, HingeIsSentWhenWhatIsDrawnForItIsInView) {
    // The hinge's anchor midway between its two boxes, its axis along x: it
    // is drawn as a segment from x = 50 to 50.5 and a cube of edge 0.1
    // centred on the anchor.
    EXPECT_TRUE(charniere.setAnchor(50, 0, 0.5f).ok());
    EXPECT_TRUE(charniere.setAxis(1, 0, 0).ok());
    struct Case {
        const char* what;
        frustum_s request;
        std::vector<std::uint8_t> types;
    } cases[] = {
        {"only the segment's far end", lookingDownAt(50.45f, 0, 0.5f, 0.02f), {TYPE_PLAN, TYPE_CHARNIERE}},
        {"only a corner of the cube",
         lookingDownAt(49.97f, 0.04f, 0.5f, 0.005f),
         {TYPE_PLAN, TYPE_CHARNIERE}},
        {"only the first body", lookingDownAt(0, 0, 0.5f, 0.02f), {TYPE_PLAN, TYPE_BOITE, TYPE_CHARNIERE}},
        {"only the second body", lookingDownAt(100, 0, 0.5f, 0.02f), {TYPE_PLAN, TYPE_BOITE, TYPE_CHARNIERE}},
        {"nothing but the ground", lookingDownAt(25, 0, 0.5f, 0.02f), {TYPE_PLAN}},
        {"well beside the segment", lookingDownAt(50.25f, 0.6f, 0.5f, 0.02f), {TYPE_PLAN}},
    };
    for (const Case& c : cases) EXPECT_EQ(typesOf(reply(c.request)), c.types) << c.what;
}

// The other joints are culled by what is drawn for them too: the cube on
// the anchor (their position) and each axis's segment from it.
TEST_F(ReplyTest, OtherJointsAreSentWhenTheirCubeOrAxesAreInView) {
    // A universal joint 0.5 above the boxes' middle, its axes along y and
    // z: segments from (50, 0, 1.5) to (50, 0.5, 1.5) and to (50, 0, 2).
    UniversalJoint cardan(univers, gauche, droite);
    ASSERT_TRUE(cardan.setAnchor(50, 0, 1.5).ok());
    ASSERT_TRUE(cardan.setAxes(0, 1, 0, 0, 0, 1).ok());
    struct Case {
        const char* what;
        frustum_s request;
        std::vector<std::uint8_t> types;
    } cases[] = {
        {"the first axis's far end", lookingDownAt(50, 0.45f, 1.5f, 0.02f), {TYPE_PLAN, TYPE_CARDAN}},
        {"the second axis's far end, from above it",
         lookingDownAt(50, 0, 2.0f, 0.02f),
         {TYPE_PLAN, TYPE_CARDAN}},
        {"beside both", lookingDownAt(50, -0.7f, 1.5f, 0.02f), {TYPE_PLAN}},
    };
    for (const Case& c : cases) EXPECT_EQ(typesOf(reply(c.request)), c.types) << c.what;
}

TEST(HingeCulling, SettledDemoHingeSeenFromStraightAboveIsSent) {
    // From straight above at distance 20.5, theta 270, the far end of the
    // settled demo hinge lies in the view while neither cube does.
    World univers(0, 0, -9.81);
    testsupport::Scene demo = testsupport::buildDemoScene(univers);
    ASSERT_TRUE(univers.step(300));
    CullMemory memory;
    std::vector<std::uint8_t> out;
    buildReply(*snapshotOf(univers), testsupport::cameraRequest(270, -90, 20.5f), memory, out);
    bool hinge = false;
    for (std::size_t at = COUNT_WIRE_SIZE; at < out.size(); at += ELEMENT_WIRE_SIZE)
        hinge |= out[at + ELEMENT_TYPE_OFFSET] == TYPE_CHARNIERE;
    EXPECT_TRUE(hinge);
}

// The reply as if every element's sphere were tested alone: planes, bodies
// in creation order, then the hinges whose own sphere meets the volume or
// with a body in it.
std::vector<std::uint8_t> sphereBySphereReply(const Snapshot& snapshot, const frustum_s& request) {
    const CullVolume volume = prepareCullVolume(request);
    std::vector<std::uint8_t> records, visible;
    const auto add = [&](const RecordChunk& chunk, std::size_t i) {
        const std::uint8_t* r = chunk.records.data() + i * ELEMENT_WIRE_SIZE;
        records.insert(records.end(), r, r + ELEMENT_WIRE_SIZE);
    };
    for (std::size_t i = 0; i < snapshot.planeCount(); ++i) add(*snapshot.planes, i);
    for (const auto& chunk : snapshot.bodies)
        for (std::size_t i = 0; i < chunk->count(); ++i) {
            visible.push_back(sphereMeetsVolume(volume, chunk->spheres.data() + i * SPHERE_FLOATS));
            if (visible.back()) add(*chunk, i);
        }
    for (const auto& chunk : snapshot.joints)
        for (std::size_t i = 0; i < chunk->count(); ++i) {
            const std::int32_t a = chunk->links[i * JOINT_LINKS], b = chunk->links[i * JOINT_LINKS + 1];
            if (sphereMeetsVolume(volume, chunk->spheres.data() + i * SPHERE_FLOATS) ||
                (a >= 0 && visible[a]) || (b >= 0 && visible[b]) || (a < 0 && b < 0))
                add(*chunk, i);
        }
    std::vector<std::uint8_t> out(COUNT_WIRE_SIZE + records.size());
    encodeCount(static_cast<std::int32_t>(records.size() / ELEMENT_WIRE_SIZE), out.data());
    std::copy(records.begin(), records.end(), out.begin() + COUNT_WIRE_SIZE);
    return out;
}

TEST_F(ReplyTest, GridBuiltRowByRowSendsWhatSphereBySphereCullingWould) {
    // A grid of 80 x 80 boxes built row by row (100 chunks), a hinge every
    // 300 boxes, seen from above by cameras that take in all of it, none of
    // it or any part of it.
    std::vector<std::unique_ptr<Body>> bodies;
    std::vector<std::unique_ptr<Hinge>> hinges;
    for (int row = 0; row < 80; ++row)
        for (int column = 0; column < 80; ++column) {
            bodies.push_back(std::make_unique<Box>(univers, 0.4f, 0.4f, 0.4f, 1));
            EXPECT_TRUE(bodies.back()->setPosition(column - 40.0, row - 40.0, 0.2).ok());
            if (bodies.size() % 300 == 0)
                hinges.push_back(
                    std::make_unique<Hinge>(univers, *bodies[bodies.size() - 2], *bodies.back()));
        }
    const std::shared_ptr<const Snapshot> snapshot = snapshotOf(univers);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1, 1);
    CullMemory memory;
    std::vector<std::uint8_t> out;
    std::size_t least = SIZE_MAX, most = 0;
    for (int camera = 0; camera < 300; ++camera) {
        const float w = 0.005f + 0.05f * (unit(random) + 1);
        const float height = 2 + 60 * (unit(random) + 1);
        float inverse[16] = {1,      0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, unit(random) * 60, unit(random) * 60,
                             height, 1};
        const frustum_s request = getFrustum(inverse, -w, w, -w, w, 0.1f, height + 10);
        buildReply(*snapshot, request, memory, out);
        ASSERT_EQ(out, sphereBySphereReply(*snapshot, request)) << "camera " << camera;
        least = std::min(least, out.size());
        most = std::max(most, out.size());
    }
    // Views of nothing but the ground and of nearly everything came up.
    EXPECT_LT(least, COUNT_WIRE_SIZE + 100 * ELEMENT_WIRE_SIZE);
    EXPECT_GT(most, COUNT_WIRE_SIZE + 4000 * ELEMENT_WIRE_SIZE);
}

TEST_F(ReplyTest, RepliesOfAMovingSceneSendWhatSphereBySphereCullingWould) {
    // A pile falling apart over 100 steps, hinged here and there: each
    // snapshot's index keeps the order of the one before while it can, and
    // is sorted again when its groups have spread.
    std::vector<std::unique_ptr<Body>> bodies;
    std::vector<std::unique_ptr<Hinge>> hinges;
    for (int i = 0; i < 500; ++i) {
        bodies.push_back(std::make_unique<Box>(univers, 0.3f, 0.3f, 0.3f, 1));
        EXPECT_TRUE(bodies.back()->setPosition(0.05 * (i % 7), 0.05 * (i % 5), 1 + 0.32 * i).ok());
        if (i % 9 == 8) hinges.push_back(std::make_unique<Hinge>(univers, *bodies[i - 1], *bodies[i]));
    }
    CullMemory memory;
    std::vector<std::uint8_t> out;
    for (int step = 0; step < 100; ++step) {
        ASSERT_TRUE(univers.step(1));
        const std::shared_ptr<const Snapshot> snapshot = snapshotOf(univers);
        for (const frustum_s& request : {lookingDownAt(0, 0, 20, 3), lookingDownAt(2, 1, 60, 1),
                                         testsupport::cameraRequest(30.0f * step, -20, 24)}) {
            buildReply(*snapshot, request, memory, out);
            ASSERT_EQ(out, sphereBySphereReply(*snapshot, request)) << "step " << step;
        }
    }
}

TEST_F(ReplyTest, ScatteredClustersSendWhatSphereBySphereCullingWould) {
    // Clusters of boxes and spheres scattered over a wide area, some hinged,
    // seen by cameras looking down from random places at random widths.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::vector<std::unique_ptr<Body>> bodies;
    std::vector<std::unique_ptr<Hinge>> hinges;
    for (int cluster = 0; cluster < 40; ++cluster) {
        const double cx = unit(random) * 60, cy = unit(random) * 60, spread = cluster % 3 ? 2 : 20;
        for (int i = 0; i < 50; ++i) {
            if (i % 5 == 4)
                bodies.push_back(std::make_unique<Sphere>(univers, 0.2f + 0.1f * unit(random), 1));
            else
                bodies.push_back(std::make_unique<Box>(univers, 0.4f, 0.3f, 0.2f, 1));
            EXPECT_TRUE(bodies.back()
                            ->setPosition(cx + unit(random) * spread, cy + unit(random) * spread,
                                          1 + 2 * (unit(random) + 1))
                            .ok());
            if (i % 7 == 6)
                hinges.push_back(std::make_unique<Hinge>(univers, *bodies[random() % (bodies.size() - 1)],
                                                         *bodies.back()));
        }
    }
    advanceSeconds(0.3);  // everything falling: all chunks were built anew
    const std::shared_ptr<const Snapshot> snapshot = snapshotOf(univers);
    CullMemory memory;
    std::vector<std::uint8_t> out;
    for (int camera = 0; camera < 300; ++camera) {
        const float w = 0.005f + 0.05f * (unit(random) + 1);
        float inverse[16] = {1,
                             0,
                             0,
                             0,
                             0,
                             1,
                             0,
                             0,
                             0,
                             0,
                             1,
                             0,
                             unit(random) * 70,
                             unit(random) * 70,
                             5 + 20 * (unit(random) + 1),
                             1};
        const frustum_s request = getFrustum(inverse, -w, w, -w, w, 0.1f, 5 + 20 * (unit(random) + 1));
        buildReply(*snapshot, request, memory, out);
        ASSERT_EQ(out, sphereBySphereReply(*snapshot, request)) << "camera " << camera;
    }
}

}  // namespace
