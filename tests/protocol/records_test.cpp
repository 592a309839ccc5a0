/*
 * Pins the wire image of counts, elements and frustums byte by byte, then checks that decoding
 * undoes encoding. Offsets and type bytes are mostly written as literals, so a change of layout or
 * constant fails here even when encoder and decoder change together. A 176-byte element holds
 * position at 0, three rotation rows of four doubles at 24, the type at 120, six params at 124 and
 * the colour at 172. Bytes that carry no meaning must be written as zero and ignored on reading.
 * The helpers build a sample element, encode it, and compare one double at an offset.
 */
#include <gtest/gtest.h>
#include <quorel/records.h>

#include <cmath>
#include <vector>

using namespace quorel;

namespace {

// Value-initialised, so whatever is not set here is zero, green and blue included. The rotation is
// three rows of four, which puts the identity's diagonal at 0, 5 and 10.
element_s redCubeAt123() {
    element_s e{};
    e.position[0] = 1;
    e.position[1] = 2;
    e.position[2] = 3;
    e.rotation[0] = e.rotation[5] = e.rotation[10] = 1;
    e.type = TYPE_BOITE;
    e.param[0] = e.param[1] = e.param[2] = 0.4;
    e.couleur[0] = 255;
    return e;
}

std::vector<std::uint8_t> bytesOf(const element_s& e) {
    std::vector<std::uint8_t> out(ELEMENT_WIRE_SIZE);
    encodeElement(e, out.data());
    return out;
}

// Expects the least significant byte first whatever the host's byte order, because it shifts the
// bit pattern instead of copying it. The caller must leave 8 bytes after `offset`; the index is
// not checked.
void expectDoubleAt(const std::vector<std::uint8_t>& b, std::size_t offset, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b[offset + i], static_cast<std::uint8_t>(bits >> (8 * i))) << "offset " << offset + i;
}

// 100000 is 0x000186A0, hence A0 86 01 00. The negative counts check that the sign survives in the
// last byte.
TEST(Records, CountImages) {
    struct Case {
        std::int32_t count;
        std::uint8_t bytes[4];
    } cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00}},         {2, {0x02, 0x00, 0x00, 0x00}},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}},        {100000, {0xA0, 0x86, 0x01, 0x00}},
        {INT32_MIN, {0x00, 0x00, 0x00, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::uint8_t out[4];
        encodeCount(c.count, out);
        EXPECT_EQ(0, std::memcmp(out, c.bytes, 4));
        EXPECT_EQ(decodeCount(c.bytes), c.count);
    }
}

TEST(Records, RedCubeImageHasFieldsAtTheirOffsets) {
    const auto b = bytesOf(redCubeAt123());
    expectDoubleAt(b, 0, 1.0);
    expectDoubleAt(b, 8, 2.0);
    expectDoubleAt(b, 16, 3.0);
    const double rotation[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (int i = 0; i < 12; ++i) expectDoubleAt(b, 24 + 8 * i, rotation[i]);
    // The literal 1, not TYPE_BOITE, so renumbering the constant is caught.
    EXPECT_EQ(b[120], 1);
    expectDoubleAt(b, 124, 0.4);
    expectDoubleAt(b, 132, 0.4);
    expectDoubleAt(b, 140, 0.4);
    // A box uses three params, so the other three, from 124 + 8 * 3 = 148 up to the colour at 172,
    // must be zero.
    for (std::size_t i = 148; i < 172; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[172], 255);
    EXPECT_EQ(b[173], 0);
    EXPECT_EQ(b[174], 0);
    // 0.4 starts 9A 99 99 99 99 99 D9 3F at offset 124, not at 128.
    const std::uint8_t point4[8] = {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xD9, 0x3F};
    EXPECT_EQ(0, std::memcmp(&b[124], point4, 8));
}

// A cylinder and a capsule lying along x (their own z turned onto the world
// x): radius then length in the first two params, nothing after them.
TEST(Records, CylinderAndCapsuleImagesHoldRadiusThenLength) {
    struct Case {
        std::uint8_t type;
        std::uint8_t typeByte;
    } cases[] = {{TYPE_CYLINDRE, 0x05}, {TYPE_CAPSULE, 0x06}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        element_s e{};
        e.position[0] = -0.5;
        e.position[2] = 2;
        // Rows of the rotation about y by +90 degrees: own z -> world x.
        const double rotation[12] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0};
        std::memcpy(e.rotation, rotation, sizeof rotation);
        e.type = c.type;
        e.param[0] = 0.25;
        e.param[1] = 1.5;
        e.param[2] = e.param[3] = e.param[4] = e.param[5] = 7;  // not carried
        e.couleur[1] = 200;
        const auto b = bytesOf(e);
        expectDoubleAt(b, 0, -0.5);
        expectDoubleAt(b, 16, 2.0);
        for (int i = 0; i < 12; ++i) expectDoubleAt(b, 24 + 8 * i, rotation[i]);
        EXPECT_EQ(b[120], c.typeByte);
        // 0.25 is 00 .. 00 D0 3F and 1.5 is 00 .. 00 F8 3F, at 124 and 132.
        const std::uint8_t quarter[8] = {0, 0, 0, 0, 0, 0, 0xD0, 0x3F};
        const std::uint8_t oneAndHalf[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
        EXPECT_EQ(0, std::memcmp(&b[124], quarter, 8));
        EXPECT_EQ(0, std::memcmp(&b[132], oneAndHalf, 8));
        for (std::size_t i = 140; i < 172; ++i) EXPECT_EQ(b[i], 0) << i;
        EXPECT_EQ(b[172], 0);
        EXPECT_EQ(b[173], 200);
        EXPECT_EQ(b[174], 0);
        // The 7 set in param[2] was dropped by encoding, so it comes back as 0; encoding the
        // result again must give the same image.
        const element_s d = decodeElement(b.data());
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.param[0], 0.25);
        EXPECT_EQ(d.param[1], 1.5);
        EXPECT_EQ(d.param[2], 0.0);
        EXPECT_EQ(bytesOf(d), b);
    }
}

TEST(Records, RoundTripKeepsEveryMeaningfulField) {
    element_s hinge{};
    for (int i = 0; i < 3; ++i) hinge.position[i] = -1.5 * (i + 1);
    // Every fourth entry stays 0 because it is not carried. Most others are not exact in binary,
    // so a loss of precision would show.
    for (int i = 0; i < 12; ++i) hinge.rotation[i] = (i % 4 == 3) ? 0.0 : 0.1 * i - 0.3;
    hinge.type = TYPE_CHARNIERE;
    // param[0] is 1e-300, too small for a float; from i = 1 on, the tiny term is rounded away and
    // the value is simply i.
    for (int i = 0; i < 6; ++i) hinge.param[i] = 1e-300 * (i + 1) + i;
    hinge.couleur[0] = 1;
    hinge.couleur[1] = 128;
    hinge.couleur[2] = 254;

    element_s unknown = hinge;
    unknown.type = 200;
    // Since -0.0 == 0.0, the loop's EXPECT_EQ cannot see a lost sign; the signbit check after it
    // does. It also shows that a type with no constant keeps its sixth param.
    unknown.param[5] = -0.0;

    for (const element_s& e : {redCubeAt123(), hinge, unknown}) {
        SCOPED_TRACE(int(e.type));
        const auto b = bytesOf(e);
        const element_s d = decodeElement(b.data());
        EXPECT_EQ(bytesOf(d), b);
        EXPECT_EQ(d.type, e.type);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(d.position[i], e.position[i]);
        for (int i = 0; i < 12; ++i) {
            if (i % 4 != 3) {
                EXPECT_EQ(d.rotation[i], e.rotation[i]);
            }
        }
        for (int i = 0; i < wire::paramsUsed(e.type); ++i) EXPECT_EQ(d.param[i], e.param[i]);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(d.couleur[i], e.couleur[i]);
    }
    EXPECT_TRUE(std::signbit(decodeElement(bytesOf(unknown).data()).param[5]));
}

TEST(Records, IgnoredBytesAreWrittenAsZero) {
    struct Case {
        std::uint8_t type;
        int firstUnusedParam;
    } cases[] = {{TYPE_BOITE, 3},     {TYPE_SPHERE, 1},   {TYPE_PLAN, 4},
                 {TYPE_CHARNIERE, 6}, {TYPE_CYLINDRE, 2}, {TYPE_CAPSULE, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        element_s e;
        std::memset(&e, 0x5A, sizeof e);  // stale memory everywhere
        // Set after the memset, which would otherwise leave 0x5A as the type.
        e.type = c.type;
        const auto b = bytesOf(e);
        // The fourth entry of each rotation row: 24 + 8 * 3, 24 + 8 * 7 and 24 + 8 * 11.
        for (std::size_t off : {48u, 80u, 112u})
            for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(b[off + i], 0) << off + i;
        for (std::size_t i = 121; i < 124; ++i) EXPECT_EQ(b[i], 0);
        EXPECT_EQ(b[175], 0);
        // For a sphere, 124 to 131 keep the 0x5A fill and 132 to 171 are zero. A hinge uses all
        // six params, so this loop is empty for it.
        for (std::size_t i = 124 + 8 * c.firstUnusedParam; i < 172; ++i) EXPECT_EQ(b[i], 0) << i;
        for (std::size_t i = 124; i < 124 + 8u * c.firstUnusedParam; ++i) EXPECT_EQ(b[i], 0x5A) << i;
    }
}

TEST(Records, PaddingAndFourthRotationEntriesDoNotChangeTheElement) {
    const auto clean = bytesOf(redCubeAt123());
    auto dirty = clean;
    for (std::size_t i : {121u, 122u, 123u, 175u}) dirty[i] = 0xEE;
    for (std::size_t off : {48u, 80u, 112u}) wire::putDouble(&dirty[off], 12345.678);
    EXPECT_EQ(bytesOf(decodeElement(dirty.data())), clean);
}

TEST(Records, TwoRecordReplyIsCountThen352Bytes) {
    std::vector<std::uint8_t> reply(COUNT_WIRE_SIZE + 2 * ELEMENT_WIRE_SIZE);
    encodeCount(2, reply.data());
    encodeElement(redCubeAt123(), &reply[COUNT_WIRE_SIZE]);
    encodeElement(redCubeAt123(), &reply[COUNT_WIRE_SIZE + ELEMENT_WIRE_SIZE]);
    ASSERT_EQ(reply.size(), 356u);
    const std::uint8_t head[4] = {0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(reply.data(), head, 4));
    // 300 is the type byte of the second record: count, one whole element, then 120.
    EXPECT_EQ(reply[4 + 176 + 120], TYPE_BOITE);
}

TEST(Records, FrustumImageIsPlanesInOrder) {
    frustum_s f;
    // Each coefficient is distinct and exact as a float, so a swapped plane or column shows: plane
    // 5, column 3 is 53.5. The checks below thereby also fix near, far and left as planes 0, 1 and
    // 5.
    for (int p = 0; p < 6; ++p)
        for (int k = 0; k < 4; ++k) f.planes[p][k] = static_cast<float>(10 * p + k) + 0.5f;
    f.planes[PLANE_NEAR][2] = 1.0f;
    std::uint8_t b[FRUSTUM_WIRE_SIZE];
    encodeFrustum(f, b);
    const std::uint8_t one[4] = {0x00, 0x00, 0x80, 0x3F};
    EXPECT_EQ(0, std::memcmp(b + 8, one, 4));
    EXPECT_EQ(wire::getFloat(b + 16 * PLANE_LEFT + 12), 53.5f);
    EXPECT_EQ(wire::getFloat(b + 16 * PLANE_FAR), 10.5f);
    const frustum_s d = decodeFrustum(b);
    EXPECT_EQ(0, std::memcmp(&d, &f, sizeof f));
}

}  // namespace
