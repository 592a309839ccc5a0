// The mesh records on the wire: mesh elements, mesh requests that no view
// request can be, and answers in bounded pieces.
#include <gtest/gtest.h>
#include <quorel/mesh_records.h>

#include <cmath>
#include <limits>

#include "mesh.h"
#include "mesh_pieces.h"

using namespace quorel;
using namespace quorel::meshes;

namespace {

std::uint32_t bitsOf(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// A grid of n x n squares (2 n^2 triangles) in two colours, halves.
Mesh grid(int n) {
    Mesh m;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            m.vertices.insert(m.vertices.end(), {x * 0.01, y * 0.01, 0.001 * ((x * y) % 7)});
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + (n + 1), d = c + 1;
            m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
        }
    const std::uint32_t total = static_cast<std::uint32_t>(m.triangleCount());
    m.parts = {MeshPart{0, total / 2, true, {1, 0, 0, 1}},
               MeshPart{total / 2, total - total / 2, false, {1, 1, 1, 1}}};
    computeBounds(m);
    m.id = meshId(m);
    return m;
}

}  // namespace

TEST(MeshRecords, ElementCarriesIdAndScale) {
    const std::uint64_t id = 0xfff8000000000001ull;  // the bits of a NaN, kept as bits
    const double scale[3] = {0.001, 2, -1};
    const std::uint8_t colour[3] = {10, 20, 30};
    const double position[3] = {1, 2, 3};
    const double rotation[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::uint8_t image[ELEMENT_WIRE_SIZE];
    encodeElementPose(position, rotation, image);
    encodeMeshElementLook(id, scale, colour, image);
    EXPECT_EQ(image[ELEMENT_TYPE_OFFSET], 20);
    EXPECT_EQ(meshElementId(image), id);
    const element_s e = decodeElement(image);
    EXPECT_EQ(e.type, TYPE_MESH);
    EXPECT_EQ(meshElementId(e), id);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(e.param[k], scale[k]);
    // Through element_s and back: the same bytes.
    element_s built = e;
    setMeshParams(built, id, scale);
    std::uint8_t again[ELEMENT_WIRE_SIZE];
    encodeElement(built, again);
    EXPECT_EQ(std::memcmp(image, again, sizeof image), 0);
    // Its id bytes, little-endian, at 148.
    EXPECT_EQ(MESH_ELEMENT_ID_OFFSET, 148u);
    EXPECT_EQ(image[148], 0x01);
    EXPECT_EQ(image[155], 0xff);
}

// The mark is a signalling NaN; arithmetic yields quiet NaNs only, so no
// view request a viewer computes begins with it, and no plane meaning
// something to a server (zero, NaN, infinite) is it.
TEST(MeshRecords, RequestMarkIsNoFloatArithmeticGives) {
    const std::uint32_t mark = MESH_REQUEST_MARK;
    EXPECT_EQ(mark & 0x7f800000u, 0x7f800000u) << "exponent all ones";
    EXPECT_EQ(mark & 0x00400000u, 0u) << "quiet bit clear";
    EXPECT_NE(mark & 0x003fffffu, 0u) << "a NaN, not an infinity";
    float s;
    std::memcpy(&s, &mark, 4);
    EXPECT_TRUE(std::isnan(s));
    volatile float zero = 0, inf = std::numeric_limits<float>::infinity(), one = 1, sn = s;
    const float produced[] = {zero / zero, inf - inf, zero * inf, std::sqrt(-one),
                              sn + one,    sn * one,  -sn,        std::numeric_limits<float>::quiet_NaN(),
                              inf,         -inf,      zero,       -zero};
    for (float p : produced) EXPECT_NE(bitsOf(p), mark) << std::hex << bitsOf(p);

    MeshRequest r;
    r.id = 0x0123456789abcdefull;
    r.firstPiece = 7;
    std::uint8_t image[MESH_REQUEST_WIRE_SIZE];
    encodeMeshRequest(r, image);
    EXPECT_EQ(image[0], 0x48);
    EXPECT_EQ(image[1], 0x4d);
    EXPECT_EQ(image[2], 0x80);
    EXPECT_EQ(image[3], 0x7f);
    ASSERT_TRUE(isMeshRequest(image));
    MeshRequest back;
    ASSERT_TRUE(decodeMeshRequest(image, back));
    EXPECT_EQ(back.id, r.id);
    EXPECT_EQ(back.firstPiece, 7u);
    image[60] = 1;
    EXPECT_FALSE(decodeMeshRequest(image, back)) << "reserved bytes not zero";

    // View requests a viewer sends are never mesh requests.
    frustum_s f{};
    for (auto& plane : f.planes)
        for (float& x : plane) x = zero / zero;
    encodeFrustum(f, image);
    EXPECT_FALSE(isMeshRequest(image));
}

// A mesh cut into pieces within the bounds, each one encoded, decoded and
// put back together: the same triangles and colours.
TEST(MeshRecords, PiecesRoundTrip) {
    const Mesh m = grid(100);  // 20,000 triangles: two parts, the first split
    std::vector<MeshPiece> pieces;
    ASSERT_TRUE(meshPieces(m, pieces).ok());
    ASSERT_EQ(pieces.size(), 2u);
    std::vector<std::uint8_t> stream;
    for (const MeshPiece& p : pieces) {
        EXPECT_LE(p.triangles.size() / 3, MESH_PIECE_MAX_TRIANGLES);
        ASSERT_TRUE(encodeMeshPiece(p, stream));
    }
    std::vector<MeshPiece> read;
    std::size_t at = 0;
    while (at < stream.size()) {
        MeshPiece p;
        const std::size_t took = decodeMeshPiece(stream.data() + at, stream.size() - at, p);
        ASSERT_GT(took, 0u);
        at += took;
        read.push_back(std::move(p));
    }
    Mesh back;
    ASSERT_TRUE(meshFromPieces(read, back));
    ASSERT_EQ(back.triangleCount(), m.triangleCount());
    EXPECT_TRUE(back.parts[0].hasColour);
    EXPECT_EQ(back.parts[0].colour[0], 1.0f);
    EXPECT_FALSE(back.parts[1].hasColour);
    for (std::size_t t = 0; t < m.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back.vertices[3 * back.triangles[t] + k], m.vertices[3 * m.triangles[t] + k], 1e-6);

    const Mesh big = grid(130);  // 33,800 triangles in two parts: four pieces
    ASSERT_TRUE(meshPieces(big, pieces).ok());
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0].triangles.size() / 3, MESH_PIECE_MAX_TRIANGLES);
    for (const MeshPiece& p : pieces) {
        EXPECT_EQ(p.count, 4u);
        EXPECT_EQ(p.totalTriangles, big.triangleCount());
    }
}

TEST(MeshRecords, UnknownIdIsAnEmptyAnswer) {
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(encodeMeshPiece(unknownMeshPiece(99), image));
    ASSERT_EQ(image.size(), MESH_PIECE_HEADER_SIZE);
    EXPECT_EQ(decodeCount(image.data()), MESH_ANSWER_MARK);
    MeshPiece p;
    p.count = 5;
    ASSERT_EQ(decodeMeshPiece(image.data(), image.size(), p), MESH_PIECE_HEADER_SIZE);
    EXPECT_EQ(p.id, 99u);
    EXPECT_EQ(p.count, 0u);
    EXPECT_TRUE(p.triangles.empty());
}

// Headers breaking a bound are refused before their body is read; a body
// naming a vertex it does not have is refused.
TEST(MeshRecords, BadPiecesAreRefused) {
    MeshPiece good;
    good.id = 1;
    good.count = 2;
    good.index = 1;
    good.totalTriangles = 3;
    good.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    good.triangles = {0, 1, 2};
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(encodeMeshPiece(good, image));
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
    } cases[] = {
        {"not the answer mark", MESH_PIECE_MARK_OFFSET, 1},
        {"unknown flags", MESH_PIECE_FLAGS_OFFSET, 2},
        {"index past count", MESH_PIECE_INDEX_OFFSET, 2},
        {"too many vertices", MESH_PIECE_VERTICES_OFFSET, MESH_PIECE_MAX_VERTICES + 1},
        {"too many triangles", MESH_PIECE_TRIANGLES_OFFSET, MESH_PIECE_MAX_TRIANGLES + 1},
        {"a huge vertex count", MESH_PIECE_VERTICES_OFFSET, 0xffffffffu},
        {"too many pieces", MESH_PIECE_COUNT_OFFSET, MESH_MAX_PIECES + 1},
        {"more triangles than the mesh", MESH_PIECE_TOTAL_OFFSET, 0},
        {"reserved bytes", MESH_PIECE_RESERVED_OFFSET, 1},
        {"colour bytes without the colour flag", MESH_PIECE_COLOUR_OFFSET, 0xff},
        {"a NaN coordinate", MESH_PIECE_HEADER_SIZE + 4, 0x7fc00000u},
        {"an infinite coordinate", MESH_PIECE_HEADER_SIZE + 32, 0xff800000u},
        {"an index past the vertices", MESH_PIECE_HEADER_SIZE + 36 + 8, 3},
        {"body longer than said (fewer triangles)", MESH_PIECE_TRIANGLES_OFFSET, 0},
    };
    MeshPiece p;
    EXPECT_EQ(decodeMeshPiece(image.data(), image.size(), p), image.size());
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bad = image;
        wire::putU32(bad.data() + c.offset, c.value);
        MeshPiece out;
        const std::size_t took = decodeMeshPiece(bad.data(), bad.size(), out);
        if (std::string(c.what).rfind("body longer", 0) == 0) {
            // The header is sound: the piece ends early, the rest is what follows.
            EXPECT_EQ(took, MESH_PIECE_HEADER_SIZE + 36u) << c.what;
        } else {
            EXPECT_EQ(took, 0u) << c.what;
        }
    }
    for (std::size_t cut = 0; cut < image.size(); ++cut) EXPECT_EQ(decodeMeshPiece(image.data(), cut, p), 0u);
    // Pieces that break the bounds are not written.
    MeshPiece wrong = good;
    wrong.triangles[2] = 3;
    std::vector<std::uint8_t> none;
    EXPECT_FALSE(encodeMeshPiece(wrong, none));
    wrong = good;
    wrong.index = 2;
    EXPECT_FALSE(encodeMeshPiece(wrong, none));
    EXPECT_TRUE(none.empty());
}
