// The pure parts of meshes in the viewer: which ids are asked, what a lost
// connection forgets, the bytes held, and the flat-shaded layout.
#include "math/mesh_store.h"

#include <gtest/gtest.h>
#include <quorel/mesh_records.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "math/shaded_mesh.h"

using namespace quorel;

namespace {

element_s meshElement(std::uint64_t id, double sx = 1, double sy = 1, double sz = 1) {
    element_s e;
    std::memset(&e, 0, sizeof e);
    e.rotation[0] = e.rotation[5] = e.rotation[10] = 1;
    const double scale[3] = {sx, sy, sz};
    // Id and scale share the element's params, which is why a box built this way still carries the
    // id's bytes.
    setMeshParams(e, id, scale);
    return e;
}

// A tetrahedron's triangle k of 4 as piece k of 4 (one triangle each).
MeshPiece tetrahedronPiece(std::uint64_t id, std::uint32_t k, bool coloured = false) {
    const float v[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Corners run counter-clockwise seen from outside, which the outward normals rely on: face 0,
    // 2, 1 gives (0, 1, 0) x (1, 0, 0) = (0, 0, -1).
    const std::uint32_t t[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    MeshPiece p;
    p.id = id;
    p.index = k;
    p.count = 4;
    p.totalTriangles = 4;
    p.hasColour = coloured;
    // Set on plain pieces too, so hasColour alone tells whether the colour counts.
    p.colour[0] = 9;
    // Each piece brings its own three vertices, and its indices 0, 1, 2 count within the piece.
    for (int c = 0; c < 3; ++c) {
        p.vertices.insert(p.vertices.end(), {v[t[k][c]][0], v[t[k][c]][1], v[t[k][c]][2]});
        p.triangles.push_back(static_cast<std::uint32_t>(c));
    }
    return p;
}

TEST(MeshStore, EachIdIsAskedOnceUntilTheConnectionIsLost) {
    MeshStore store;
    element_s box = meshElement(5);
    box.type = TYPE_BOITE;
    // Id 3 appears twice but is asked once, and ids come out in the order first met.
    EXPECT_EQ(store.idsToAsk({meshElement(3), box, meshElement(7), meshElement(3)}),
              (std::vector<std::uint64_t>{3, 7}));
    EXPECT_TRUE(store.idsToAsk({meshElement(7), meshElement(3)}).empty());
    EXPECT_EQ(store.state(5), MeshStore::State::Absent) << "a box's params are no mesh id";
    // The mesh is Whole only with its last piece; the three before it report Taken.
    for (std::uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(store.receive(tetrahedronPiece(3, k)),
                  k == 3 ? MeshStore::Outcome::Finished : MeshStore::Outcome::Taken);
    EXPECT_EQ(store.receive(unknownMeshPiece(7)), MeshStore::Outcome::Finished);
    EXPECT_EQ(store.state(3), MeshStore::State::Whole);
    EXPECT_EQ(store.state(7), MeshStore::State::Unknown);
    const std::size_t held = store.bytesHeld();
    // Four pieces of 9 floats (36 bytes) and 3 indices (12 bytes) make 192. The unknown mesh adds
    // nothing.
    EXPECT_EQ(held, 4u * (36 + 12));
    // Whole meshes outlive the connection, but an answer of unknown does not, so only 7 is asked
    // again.
    store.connectionLost();
    EXPECT_EQ(store.state(3), MeshStore::State::Whole);
    EXPECT_EQ(store.state(7), MeshStore::State::Absent);
    EXPECT_EQ(store.idsToAsk({meshElement(3), meshElement(7)}), (std::vector<std::uint64_t>{7}));
    EXPECT_EQ(store.bytesHeld(), held);
    // A finished mesh is handed out once; a second call finds nothing new.
    ASSERT_EQ(store.takeWhole().size(), 1u);
    EXPECT_TRUE(store.takeWhole().empty());
}

TEST(MeshStore, AMeshCutOffIsForgottenWithItsBytes) {
    MeshStore store;
    store.idsToAsk({meshElement(3)});
    EXPECT_EQ(store.receive(tetrahedronPiece(3, 0)), MeshStore::Outcome::Taken);
    EXPECT_GT(store.bytesHeld(), 0u);
    store.connectionLost();
    EXPECT_EQ(store.bytesHeld(), 0u);
    // Losing the connection also withdrew the request, so a late piece is refused until the id is
    // asked again.
    EXPECT_EQ(store.receive(tetrahedronPiece(3, 1)), MeshStore::Outcome::Broken) << "no longer asked";
}

TEST(MeshStore, AtMostTheOutstandingBoundIsAskedAtOnce) {
    MeshLimits limits;
    limits.maxOutstanding = 2;
    MeshStore store(limits);
    const std::vector<element_s> four = {meshElement(1), meshElement(2), meshElement(3), meshElement(4)};
    EXPECT_EQ(store.idsToAsk(four), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(store.idsToAsk(four).empty());
    // An unknown answer ends the request for 2 and frees one of the two places, which goes to 3,
    // the first id not yet asked.
    EXPECT_EQ(store.receive(unknownMeshPiece(2)), MeshStore::Outcome::Finished);
    EXPECT_EQ(store.idsToAsk(four), (std::vector<std::uint64_t>{3}));
    store.connectionLost();
    // A new connection forgets the unknown id too.
    EXPECT_EQ(store.idsToAsk(four), (std::vector<std::uint64_t>{1, 2}));
}

// maxIds bounds the ids remembered, not those in flight: the answer for 1 ends its request, yet 1
// still takes up a place, so 3 stays Absent.
TEST(MeshStore, IdsBeyondTheBoundAreNotAsked) {
    MeshLimits limits;
    limits.maxIds = 2;
    MeshStore store(limits);
    EXPECT_EQ(store.idsToAsk({meshElement(1), meshElement(2), meshElement(3)}),
              (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(store.receive(unknownMeshPiece(1)), MeshStore::Outcome::Finished);
    EXPECT_TRUE(store.idsToAsk({meshElement(3)}).empty()) << "the unknown id is still remembered";
    EXPECT_EQ(store.state(3), MeshStore::State::Absent);
}

TEST(ShadedMesh, NormalsPointOutOfEachFaceAndPlainPartsComeFirst) {
    std::vector<MeshPiece> pieces;
    // Only piece 0 is coloured, so it has to move from first place to behind the plain ones.
    for (std::uint32_t k = 0; k < 4; ++k) pieces.push_back(tetrahedronPiece(1, k, k == 0));
    // A triangle without area is left out.
    pieces[2].vertices[3] = pieces[2].vertices[0];
    pieces[2].vertices[4] = pieces[2].vertices[1];
    pieces[2].vertices[5] = pieces[2].vertices[2];
    const ShadedMesh m = shadeMesh(pieces);
    // Piece 2 has lost its area, which leaves pieces 1 and 3 as the plain part with 6 corners and
    // piece 0 as the coloured part with 3. Nine corners of three floats make the 27 positions.
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_FALSE(m.parts[0].hasColour);
    EXPECT_EQ(m.parts[0].cornerCount, 6u);
    EXPECT_TRUE(m.parts[1].hasColour);
    EXPECT_EQ(m.parts[1].colour[0], 9);
    EXPECT_EQ(m.parts[1].firstCorner, 6u);
    ASSERT_EQ(m.positions.size(), 27u);
    // Outwards: away from the tetrahedron's centre (1/4, 1/4, 1/4).
    for (std::size_t c = 0; c < 9; ++c) {
        const float* n = &m.normals[3 * c];
        const float* p = &m.positions[3 * c];
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-6f);
        // A positive dot product with the direction from the centre to the corner means that the
        // normal points outwards.
        EXPECT_GT(n[0] * (p[0] - 0.25f) + n[1] * (p[1] - 0.25f) + n[2] * (p[2] - 0.25f), 0.0f) << c;
    }
    // The coloured face is z = 0, facing down.
    EXPECT_FLOAT_EQ(m.normals[3 * 6 + 2], -1.0f);
}

TEST(ShadedMesh, ElementMatrixScalesEachAxis) {
    // Scales 2 and 3 land on the diagonal entries m[0] and m[5], while the infinite one becomes 0
    // and flattens the mesh along z. The position is not scaled: x stays 5.
    element_s e = meshElement(1, 2, 3, std::numeric_limits<double>::infinity());
    e.position[0] = 5;
    float m[16];
    meshElementMatrix(e, m);
    EXPECT_FLOAT_EQ(m[0], 2);
    EXPECT_FLOAT_EQ(m[5], 3);
    EXPECT_FLOAT_EQ(m[10], 0) << "a scale that is not finite shows nothing";
    EXPECT_FLOAT_EQ(m[12], 5);
    EXPECT_FLOAT_EQ(m[15], 1);
}

}  // namespace
