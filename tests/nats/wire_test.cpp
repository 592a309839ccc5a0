// The envelope, its pieces and the subjects, read and rebuilt from bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "envelope.h"
#include "subjects.h"

using namespace quorel::nats;

namespace {

// A body of `n` bytes that differ from piece to piece.
std::string bodyOf(std::size_t n) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return b;
}

std::vector<std::string> pieces(const Envelope& e, const std::string& body, std::size_t maxPayload) {
    std::vector<std::string> out;
    std::string why;
    EXPECT_TRUE(
        split(e, reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), maxPayload, out, why))
        << why;
    return out;
}

Reassembler::Outcome feed(Reassembler& r, const std::string& m) {
    return r.add(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
}

Envelope keyframe(std::uint64_t sequence) {
    Envelope e;
    e.kind = Kind::KEYFRAME;
    e.sequence = sequence;
    e.simulatedTime = 12.5;
    return e;
}

}  // namespace

TEST(NatsPieces, TenThousandBodiesGoInPiecesAndComeBackWhole) {
    const std::string body = bodyOf(10000 * 176);
    const std::size_t maxPayload = 16384;
    const std::vector<std::string> ms = pieces(keyframe(77), body, maxPayload);
    const std::size_t room = maxPayload - HEADER_SIZE;
    ASSERT_EQ(ms.size(), (body.size() + room - 1) / room);
    for (const std::string& m : ms) EXPECT_LE(m.size(), maxPayload);
    Reassembler r;
    for (std::size_t i = 0; i + 1 < ms.size(); ++i) ASSERT_EQ(feed(r, ms[i]), Reassembler::PENDING) << i;
    ASSERT_EQ(feed(r, ms.back()), Reassembler::COMPLETE);
    EXPECT_EQ(r.body(), body);
    EXPECT_EQ(r.envelope().kind, Kind::KEYFRAME);
    EXPECT_EQ(r.envelope().sequence, 77u);
    EXPECT_EQ(r.envelope().simulatedTime, 12.5);
    EXPECT_EQ(r.envelope().version, CODEC_VERSION);
    EXPECT_EQ(r.abandoned(), 0u);
}

TEST(NatsPieces, SmallAndEmptyBodiesAreOneMessage) {
    for (std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{176}, std::size_t{1024 - HEADER_SIZE}}) {
        const std::string body = bodyOf(n);
        const std::vector<std::string> ms = pieces(keyframe(1), body, 1024);
        ASSERT_EQ(ms.size(), 1u) << n;
        EXPECT_EQ(ms[0].size(), HEADER_SIZE + n);
        Reassembler r;
        ASSERT_EQ(feed(r, ms[0]), Reassembler::COMPLETE) << n;
        EXPECT_EQ(r.body(), body);
    }
}

TEST(NatsPieces, NoRoomAfterTheHeaderIsAnError) {
    std::vector<std::string> out;
    std::string why;
    const std::string body = bodyOf(10);
    EXPECT_FALSE(split(keyframe(1), reinterpret_cast<const std::uint8_t*>(body.data()), body.size(),
                       HEADER_SIZE, out, why));
    EXPECT_NE(why.find("no room"), std::string::npos) << why;
}

TEST(NatsEnvelope, ANewerCodecIsRefusedSayingSo) {
    Envelope e = keyframe(3);
    e.version = CODEC_VERSION + 1;
    const std::vector<std::string> ms = pieces(e, bodyOf(100), 4096);
    Reassembler r;
    ASSERT_EQ(feed(r, ms[0]), Reassembler::REFUSED);
    EXPECT_NE(r.reason().find("codec version " + std::to_string(CODEC_VERSION + 1) +
                              " is newer than this reader's " + std::to_string(CODEC_VERSION)),
              std::string::npos)
        << r.reason();
    EXPECT_EQ(r.refused(), 1u);
    // A reader that knows the newer version takes it.
    Reassembler newer(DEFAULT_MAX_BODY, CODEC_VERSION + 1);
    EXPECT_EQ(feed(newer, ms[0]), Reassembler::COMPLETE);
}

TEST(NatsEnvelope, MalformedHeadersAreRefusedWithTheirReason) {
    // A valid two-piece set's first piece, 100 bytes of a 150-byte body.
    const std::vector<std::string> good = pieces(keyframe(9), bodyOf(150), HEADER_SIZE + 100);
    ASSERT_EQ(good.size(), 2u);
    const auto u32 = [](std::string& m, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) m[at + i] = static_cast<char>(v >> (8 * i));
    };
    const auto f64 = [](std::string& m, double v) { std::memcpy(&m[16], &v, 8); };
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"shorter than a header", [](std::string& m) { m.resize(HEADER_SIZE - 1); },
         "shorter than its 40-byte"},
        {"another magic", [](std::string& m) { m[0] = 'X'; }, "another magic"},
        {"version 0", [](std::string& m) { m[4] = m[5] = 0; }, "codec version 0"},
        {"kind 0", [](std::string& m) { m[6] = 0; }, "unknown kind 0"},
        {"kind 5", [](std::string& m) { m[6] = 5; }, "unknown kind 5"},
        {"flags", [](std::string& m) { m[7] = 1; }, "flags 1"},
        {"time NaN", [&](std::string& m) { f64(m, std::nan("")); }, "simulated time"},
        {"time negative", [&](std::string& m) { f64(m, -1); }, "simulated time"},
        {"time infinite", [&](std::string& m) { f64(m, std::numeric_limits<double>::infinity()); },
         "simulated time"},
        {"no pieces", [&](std::string& m) { u32(m, 28, 0); }, "piece 0 of 0"},
        {"index past count", [&](std::string& m) { u32(m, 24, 2); }, "piece 2 of 2"},
        {"more pieces than bytes", [&](std::string& m) { u32(m, 28, 151); }, "151 pieces for a body of 150"},
        {"piece past the body", [&](std::string& m) { u32(m, 36, 99); }, "past the body's 99"},
        {"empty piece", [](std::string& m) { m.resize(HEADER_SIZE); }, "empty piece"},
        {"first piece not at 0", [&](std::string& m) { u32(m, 32, 10); }, "first piece at 10"},
        {"last piece short", [&](std::string& m) { u32(m, 28, 1); }, "last piece ends at 100"},
    };
    for (const Case& c : cases) {
        std::string m = good[0];
        c.change(m);
        Reassembler r;
        EXPECT_EQ(feed(r, m), Reassembler::REFUSED) << c.what;
        EXPECT_NE(r.reason().find(c.reason), std::string::npos) << c.what << ": " << r.reason();
    }
}

TEST(NatsPieces, ASetMissingAPieceIsAbandonedAndTheNextOneCompletes) {
    const std::string first = bodyOf(1000), second = bodyOf(900);
    const std::vector<std::string> a = pieces(keyframe(10), first, HEADER_SIZE + 100);
    const std::vector<std::string> b = pieces(keyframe(11), second, HEADER_SIZE + 100);
    Reassembler r;
    EXPECT_EQ(feed(r, a[0]), Reassembler::PENDING);
    EXPECT_EQ(feed(r, a[1]), Reassembler::PENDING);
    // a[2] lost.
    EXPECT_EQ(feed(r, a[3]), Reassembler::SKIPPED);
    EXPECT_EQ(r.abandoned(), 1u);
    EXPECT_EQ(r.body().size(), 0u);
    for (std::size_t i = 4; i < a.size(); ++i) EXPECT_EQ(feed(r, a[i]), Reassembler::SKIPPED) << i;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) EXPECT_EQ(feed(r, b[i]), Reassembler::PENDING) << i;
    EXPECT_EQ(feed(r, b.back()), Reassembler::COMPLETE);
    EXPECT_EQ(r.body(), second);
    EXPECT_EQ(r.envelope().sequence, 11u);
    EXPECT_EQ(r.abandoned(), 1u);
}

TEST(NatsPieces, ANewerSetStartingAbandonsTheOpenOne) {
    const std::vector<std::string> a = pieces(keyframe(20), bodyOf(500), HEADER_SIZE + 100);
    const std::string small = bodyOf(50);
    const std::vector<std::string> b = pieces(keyframe(21), small, HEADER_SIZE + 100);
    Reassembler r;
    EXPECT_EQ(feed(r, a[0]), Reassembler::PENDING);
    EXPECT_EQ(feed(r, a[1]), Reassembler::PENDING);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(feed(r, b[0]), Reassembler::COMPLETE);
    EXPECT_EQ(r.body(), small);
    EXPECT_EQ(r.abandoned(), 1u);
    EXPECT_NE(r.reason().find("abandoned for a newer set"), std::string::npos) << r.reason();
    // The old set's later pieces are skipped.
    EXPECT_EQ(feed(r, a[2]), Reassembler::SKIPPED);
}

TEST(NatsPieces, MemoryGrowsWithTheBytesReceivedNotTheLengthClaimed) {
    // A first piece claiming a 200 MB body keeps only its own bytes.
    PieceHeader h;
    h.envelope = keyframe(5);
    h.count = 2000;
    h.total = 200u << 20;
    std::string m(HEADER_SIZE + 100, 'x');
    writeHeader(h, reinterpret_cast<std::uint8_t*>(&m[0]));
    Reassembler r;
    EXPECT_EQ(feed(r, m), Reassembler::PENDING);
    EXPECT_EQ(r.body().size(), 100u);
    EXPECT_LT(r.body().capacity(), std::size_t{1} << 20);
    // Beyond the reader's bound it is refused before anything is kept.
    Reassembler bounded(1u << 20);
    EXPECT_EQ(feed(bounded, m), Reassembler::REFUSED);
    EXPECT_NE(bounded.reason().find("at most 1048576"), std::string::npos) << bounded.reason();
}

TEST(NatsSubjects, NamesAreOneSubjectToken) {
    struct Case {
        std::string name;
        bool ok;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"world", true, ""},
        {"Robot_arm-2", true, ""},
        {std::string(200, 'a'), true, ""},
        {"", false, "empty name"},
        {std::string(201, 'a'), false, "201 bytes"},
        {"a.b", false, "'.' at 1"},
        {"a b", false, "byte 32 at 1"},
        {"*", false, "'*' at 0"},
        {"x>", false, "'>' at 1"},
        {"caf\xc3\xa9", false, "byte 195 at 3"},
    };
    for (const Case& c : cases) {
        Subjects s;
        const quorel::Status st = subjectsFor(c.name, s);
        EXPECT_EQ(st.ok(), c.ok) << c.name;
        EXPECT_EQ(validName(c.name), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(s.frames, "quorel." + c.name + ".frames");
            EXPECT_EQ(s.keyframe, "quorel." + c.name + ".keyframe");
            EXPECT_EQ(s.meshes, "quorel." + c.name + ".meshes");
            EXPECT_EQ(s.scene, "quorel." + c.name + ".scene");
        } else {
            EXPECT_NE(st.message().find(c.reason), std::string::npos) << c.name << ": " << st.message();
            EXPECT_TRUE(s.frames.empty());
        }
    }
}
