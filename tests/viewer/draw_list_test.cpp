/*
 * Checks how encoded element records turn into segments and float instances, and how the unit
 * shapes are meshed. The DrawList tests build records, encode them into one run of bytes and
 * append those to a list, whole or in pieces; they then read the result through a short text form
 * or straight from the instance arrays. The mesh tests stand apart: they count the lines,
 * triangles and used vertices of the cube, sphere and cylinder, and check where the vertices lie.
 */
#include "math/draw_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "math/meshes.h"

using namespace quorel;

namespace {

element_s record(std::uint8_t type, double x, std::initializer_list<double> params = {0.5, 0.25, 2}) {
    element_s e;
    // Zeroing first gives the params and rotation entries not set below a known value before the
    // record is encoded.
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.position[0] = x;
    e.position[1] = -x / 3;  // not exact in float
    e.position[2] = 1;
    // The rotation is stored in rows of four, so 0, 5 and 10 are the diagonal of an identity.
    e.rotation[0] = e.rotation[5] = e.rotation[10] = 1;
    int i = 0;
    for (double p : params) e.param[i++] = p;
    e.couleur[0] = static_cast<std::uint8_t>(x);
    e.couleur[1] = 7;
    e.couleur[2] = 200;
    return e;
}

// Packs the records back to back: record i starts at byte i * ELEMENT_WIRE_SIZE, the layout append
// is given.
std::vector<std::uint8_t> images(const std::vector<element_s>& records) {
    std::vector<std::uint8_t> bytes(records.size() * ELEMENT_WIRE_SIZE);
    for (std::size_t i = 0; i < records.size(); ++i)
        encodeElement(records[i], bytes.data() + i * ELEMENT_WIRE_SIZE);
    return bytes;
}

DrawList listOf(const std::vector<element_s>& records, bool batched, std::size_t piece = 0) {
    DrawList list;
    // Must be set before append: records appended while it is false leave no instances behind.
    list.batched = batched;
    const std::vector<std::uint8_t> bytes = images(records);
    // A piece of 0 means everything in one append. With no records it stays 0, but the loop below
    // is then not entered, so the zero step does no harm. Five records in pieces of 2 go in as 2,
    // 2 and 1.
    if (piece == 0) piece = records.size();
    for (std::size_t at = 0; at < records.size(); at += piece)
        list.append(bytes.data() + at * ELEMENT_WIRE_SIZE, std::min(piece, records.size() - at));
    return list;
}

// What a segment holds, written out: loose records by index, then per shape
// the range of instances, then the hinge.
std::string describe(const DrawList& list) {
    std::string out;
    for (const Segment& s : list.segments) {
        out += "[";
        for (std::uint32_t k = s.looseBegin; k < s.looseEnd; ++k)
            out += "e" + std::to_string(list.loose[k]) + " ";
        // Indexed by batch shape, so the order has to follow that of BATCH_BOX, BATCH_BALL and
        // BATCH_CYLINDER.
        const char* names[BATCH_SHAPES] = {"box", "ball", "cyl"};
        for (int shape = 0; shape < BATCH_SHAPES; ++shape)
            if (s.count[shape] > 0)
                out += std::string(names[shape]) + std::to_string(s.first[shape]) + "+" +
                       std::to_string(s.count[shape]) + " ";
        // A negative hinge marks a segment that no hinge closes, as the last one is; index 0 is a
        // real hinge.
        if (s.hinge >= 0) out += "hinge" + std::to_string(s.hinge);
        out += "]";
    }
    return out;
}

// A hinge closes the segment it falls in, and another segment is open after it even when nothing
// follows, hence "[hinge0][]". In {P, B, H, H, S, U} the plane is loose and the box is instance 0
// until hinge 2; hinge 3 follows at once and closes a segment with nothing else in it; the sphere
// and record 5 fill the last. Instance ranges count on through the whole list, so in {B, H, B} the
// second box is box1+1.
TEST(DrawList, SegmentsEndAtHingesAndShareOutTheirBatches) {
    // 99 is here as a type that has no batch: its records are expected among the loose ones, like
    // planes.
    const std::uint8_t P = TYPE_PLAN, B = TYPE_BOITE, S = TYPE_SPHERE, C = TYPE_CYLINDRE, K = TYPE_CAPSULE,
                       H = TYPE_CHARNIERE, U = 99;
    struct Case {
        std::vector<std::uint8_t> types;
        const char* segments;
    } cases[] = {
        {{}, "[]"},
        {{P, B, S, B}, "[e0 box0+2 ball0+1 ]"},
        {{B, H, B}, "[box0+1 hinge1][box1+1 ]"},
        {{P, B, H, H, S, U}, "[e0 box0+1 hinge2][hinge3][e5 ball0+1 ]"},
        {{K, C, B}, "[box0+1 ball0+2 cyl0+2 ]"},
        {{H}, "[hinge0][]"},
        {{U, U, H, P}, "[e0 e1 hinge2][e3 ]"},
    };
    for (const Case& c : cases) {
        std::vector<element_s> records;
        for (std::size_t i = 0; i < c.types.size(); ++i)
            records.push_back(record(c.types[i], static_cast<double>(i)));
        // The same records must give the same segments however they are cut up, so a segment has
        // to stay open from one append to the next.
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
            SCOPED_TRACE(std::string(c.segments) + ", pieces of " + std::to_string(piece));
            const DrawList list = listOf(records, true, piece);
            EXPECT_EQ(describe(list), c.segments);
            ASSERT_EQ(list.elements.size(), records.size()) << "every record is kept, in order";
            for (std::size_t i = 0; i < records.size(); ++i)
                EXPECT_EQ(list.elements[i].type, records[i].type);
        }
    }
}

TEST(DrawList, InstancesHoldTheFrameSizeAndColourRoundedToFloat) {
    element_s box = record(TYPE_BOITE, 3.1, {0.1, 0.2, 0.3});
    const double rotation[12] = {0, -1, 0, 9, 1, 0, 0, 9, 0, 0, 1, 9};  // fourth entries carry no meaning
    std::memcpy(box.rotation, rotation, sizeof rotation);
    const DrawList list = listOf({box}, true);
    ASSERT_EQ(list.instances[BATCH_BOX].size(), 1u);
    const Instance& i = list.instances[BATCH_BOX][0];
    // The position takes the fourth column, replacing the 9s of the rotation. Exact comparison
    // works because both sides round the same double to float once.
    const float expected[3][4] = {{0, -1, 0, 3.1f}, {1, 0, 0, static_cast<float>(-3.1 / 3)}, {0, 0, 1, 1}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(i.frame[r][c], expected[r][c]) << r << ", " << c;
    EXPECT_EQ(i.size[0], 0.1f);
    EXPECT_EQ(i.size[1], 0.2f);
    EXPECT_EQ(i.size[2], 0.3f);
    // 3.1 was cut to the byte 3 when the record was built. The record sets three colour bytes; the
    // fourth of the instance is expected to be 255.
    EXPECT_EQ(i.colour[0], 3);
    EXPECT_EQ(i.colour[1], 7);
    EXPECT_EQ(i.colour[2], 200);
    EXPECT_EQ(i.colour[3], 255);
}

// The radius is 0.25 and the length 2, so the balls sit half the length either side of the centre:
// with the axis along x and the centre at x = 1, that is x = 0 and x = 2, the lower end first.
TEST(DrawList, ACapsuleIsACylinderAndABallOnEachEndAlongItsOwnZ) {
    element_s capsule = record(TYPE_CAPSULE, 1, {0.25, 2});
    // Its z axis along world x.
    const double rotation[12] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0};
    std::memcpy(capsule.rotation, rotation, sizeof rotation);
    const DrawList list = listOf({capsule}, true);
    ASSERT_EQ(list.instances[BATCH_CYLINDER].size(), 1u);
    ASSERT_EQ(list.instances[BATCH_BALL].size(), 2u);
    EXPECT_EQ(list.instances[BATCH_CYLINDER][0].frame[0][3], 1.0f);
    EXPECT_EQ(list.instances[BATCH_CYLINDER][0].size[1], 2.0f);
    EXPECT_EQ(list.instances[BATCH_BALL][0].frame[0][3], 0.0f);
    EXPECT_EQ(list.instances[BATCH_BALL][1].frame[0][3], 2.0f);
    // The axis has no y or z part here, so both balls keep the capsule's own y and z.
    for (const Instance& ball : list.instances[BATCH_BALL]) {
        EXPECT_EQ(ball.size[0], 0.25f);
        EXPECT_EQ(ball.frame[1][3], static_cast<float>(-1.0 / 3));
        EXPECT_EQ(ball.frame[2][3], 1.0f);
    }
}

TEST(DrawList, AListNotBatchedHoldsOnlyItsRecordsAndClearingForgetsAll) {
    const std::vector<element_s> records = {record(TYPE_BOITE, 1), record(TYPE_CHARNIERE, 2),
                                            record(TYPE_SPHERE, 3)};
    DrawList list = listOf(records, false);
    EXPECT_EQ(list.elements.size(), 3u);
    for (const auto& shape : list.instances) EXPECT_TRUE(shape.empty());
    EXPECT_EQ(describe(list), "[]");
    // Changing the flag does nothing for records already held, so the list is cleared and filled
    // again. The flag survives clear, as the batches that follow show.
    list.batched = true;
    const std::vector<std::uint8_t> bytes = images(records);
    list.clear();
    list.append(bytes.data(), records.size());
    EXPECT_EQ(describe(list), "[box0+1 hinge1][ball0+1 ]");
    list.clear();
    EXPECT_TRUE(list.elements.empty());
    EXPECT_EQ(describe(list), "[]");
}

// Every vertex a mesh's lines and triangles use, as points.
std::size_t distinctUsed(const Mesh& m) {
    // One flag per vertex, each vertex being three floats. The checked at() throws on an index
    // past the end, which fails the test instead of writing outside the flags.
    std::vector<bool> used(m.vertices.size() / 3, false);
    for (std::uint32_t i : m.lines) used.at(i) = true;
    for (std::uint32_t i : m.triangles) used.at(i) = true;
    std::size_t n = 0;
    for (bool u : used) n += u;
    return n;
}

TEST(Meshes, TheShapesGlutDrawsWithEachVertexAndEdgeOnce) {
    struct Case {
        const char* name;
        Mesh mesh;
        std::size_t lines, triangles;
        double radius;  // of every vertex off the axis, 0 for the cube
    } cases[] = {
        // 12 edges; 6 faces of 2 triangles.
        {"cube", unitCube(), 12, 12, 0},
        // 4 meridians of 4 segments and 3 parallels of 4; 16 x 16 less the
        // two degenerate triangles of each pole slice.
        {"sphere", unitSphere(4, 4, 16, 16), 4 * 4 + 3 * 4, 16 * 16 * 2 - 2 * 16, 1},
        // 16 lines along it, 2 rings of 16; 2 end discs of 16, 16 quads.
        {"cylinder", unitCylinder(16, 1), 16 + 2 * 16, 16 + 2 * 16 + 16, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A line takes two indices and a triangle three. The sphere comes to 28 lines and 480
        // triangles, the cylinder to 48 and 64.
        EXPECT_EQ(c.mesh.lines.size() / 2, c.lines);
        EXPECT_EQ(c.mesh.triangles.size() / 3, c.triangles);
        EXPECT_EQ(distinctUsed(c.mesh), c.mesh.vertices.size() / 3) << "no vertex left unused";
        for (std::size_t i = 0; i < c.mesh.vertices.size(); i += 3) {
            const float x = c.mesh.vertices[i], y = c.mesh.vertices[i + 1], z = c.mesh.vertices[i + 2];
            if (c.radius == 0) {
                EXPECT_EQ(std::fabs(x), 0.5f);
                EXPECT_EQ(std::fabs(y), 0.5f);
                EXPECT_EQ(std::fabs(z), 0.5f);
            } else if (std::string(c.name) == "sphere") {
                EXPECT_NEAR(x * x + y * y + z * z, 1.0, 1e-6);
            } else {
                // The cylinder runs from z = 0 to z = 1 and is not centred, unlike the cube. The
                // centres of its end discs lie on the axis, so the radius check passes over them.
                EXPECT_TRUE(z == 0.0f || z == 1.0f);
                if (x != 0 || y != 0) {
                    EXPECT_NEAR(x * x + y * y, 1.0, 1e-6);
                }
            }
        }
    }
}

TEST(Meshes, SlicesTurnFromXTowardsMinusY) {
    // GLUT's first slice after +x lies below the x axis, seen from +z.
    const Mesh cylinder = unitCylinder(4, 1);
    // Four slices put the rim on the axes. The cosine of a quarter turn is not exactly zero in
    // floating point, so x gets a tolerance while y must be exactly -1.
    bool found = false;
    for (std::size_t i = 0; i < cylinder.vertices.size(); i += 3)
        found = found || (std::fabs(cylinder.vertices[i]) < 1e-6f && cylinder.vertices[i + 1] == -1.0f);
    EXPECT_TRUE(found);
    EXPECT_EQ(cylinder.vertices[0], 1.0f);
}

}  // namespace
