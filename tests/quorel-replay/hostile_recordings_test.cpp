// quorel-replay on recordings an adversary shaped, each built here from a
// recording the library makes: records that claim gigabytes (sparse files),
// chunks that decompress to a gigabyte (made with libzstd), files that are
// not regular files, and speeds out of range. Each ends with status 2 and
// a message, or is played; none ends the program otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mcap/records.h>
#include <quorel/quorel.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "resources.h"
#include "temp_folder.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using Bytes = std::vector<std::uint8_t>;

constexpr auto DEADLINE = 60s;
constexpr std::uint64_t GIB = 1ull << 30;

int exitStatus(ChildProcess& p) {
    int status = 0;
    if (!p.waitForExit(DEADLINE, &status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::unique_ptr<ChildProcess> replay(std::vector<std::string> args) {
    args.insert(args.begin(), QUOREL_REPLAY_PATH);
    return ChildProcess::start(args);
}

// Three simulated seconds of a box falling, recorded by the library.
void recordFall(const std::string& path) {
    World world(0, 0, -9.8);
    Plane ground(world, 0, 0, 1, 0);
    Box box(world, 0.4, 0.4, 0.4, 1.0);
    (void)box.setPosition(0, 0, 3);
    Recorder recorder(world, path);
    ASSERT_TRUE(recorder.ok()) << recorder.error();
    ASSERT_TRUE(world.step(300).ok());
    ASSERT_TRUE(recorder.stop().ok());
}

Bytes readAll(const std::string& path) {
    Bytes out;
    const int fd = open(path.c_str(), O_RDONLY);
    std::uint8_t piece[1 << 16];
    for (ssize_t n; fd >= 0 && (n = read(fd, piece, sizeof piece)) > 0;)
        out.insert(out.end(), piece, piece + n);
    if (fd >= 0) close(fd);
    return out;
}

std::uint64_t le64(const std::uint8_t* p) {
    std::uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return x;
}

void put64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Offset just past the header record, where a record is inserted.
std::size_t afterHeader(const Bytes& file) {
    return 8 + 9 + static_cast<std::size_t>(le64(file.data() + 9));
}

// Writes `head`, then a hole of `hole` bytes (a sparse file: nothing on the
// disk), then `tail`.
bool writeSparse(const std::string& path, const Bytes& head, std::uint64_t hole, const Bytes& tail) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    const off_t end = static_cast<off_t>(head.size() + hole);
    ok = ok && ftruncate(fd, end) == 0;
    ok = ok && pwrite(fd, tail.data(), tail.size(), end) == static_cast<ssize_t>(tail.size());
    return close(fd) == 0 && ok;
}

// `file` with, after its header, a record of `opcode` whose content is
// `fields` then `hole` zero bytes (a hole) then `last`.
bool insertSparseRecord(const std::string& path, const Bytes& file, std::uint8_t opcode, const Bytes& fields,
                        std::uint64_t hole, const Bytes& last) {
    const std::size_t at = afterHeader(file);
    Bytes head(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
    head.push_back(opcode);
    put64(head, fields.size() + hole + last.size());
    head.insert(head.end(), fields.begin(), fields.end());
    Bytes tail = last;
    tail.insert(tail.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
    return writeSparse(path, head, hole, tail);
}

// A zstd frame of `zeros` zero bytes, compressed piece by piece.
Bytes zeroBomb(std::uint64_t zeros) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setPledgedSrcSize(c, zeros);
    const Bytes piece(1 << 20, 0);
    Bytes out;
    Bytes buffer(ZSTD_CStreamOutSize());
    for (std::uint64_t done = 0; done < zeros;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), zeros - done));
        done += n;
        ZSTD_inBuffer in{piece.data(), n, 0};
        const ZSTD_EndDirective mode = done == zeros ? ZSTD_e_end : ZSTD_e_continue;
        for (bool finished = false; !finished;) {
            ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
            const std::size_t left = ZSTD_compressStream2(c, &o, &in, mode);
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(o.pos));
            finished = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
        }
    }
    ZSTD_freeCCtx(c);
    return out;
}

// `file` with `chunks` chunks of `zeros` zero bytes each (zstd) after its
// header.
Bytes withBombs(const Bytes& file, std::uint64_t zeros, int chunks) {
    const Bytes bomb = zeroBomb(zeros);
    mcap::Chunk c;
    c.uncompressedSize = zeros;
    c.compression = "zstd";
    c.records = {bomb.data(), bomb.size()};
    Bytes records;
    for (int i = 0; i < chunks; ++i) mcap::appendChunk(records, c);
    const std::size_t at = afterHeader(file);
    Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), records.begin(), records.end());
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
    return out;
}

bool writeBytes(const std::string& path, const Bytes& bytes) {
    return writeSparse(path, bytes, 0, {});
}

class HostileRecording : public ::testing::Test {
  protected:
    void SetUp() override {
        recording_ = folder_.file("fall.mcap");
        recordFall(recording_);
        file_ = readAll(recording_);
        ASSERT_GT(file_.size(), 100u);
    }
    testsupport::TempFolder folder_;
    std::string recording_;
    Bytes file_;
};

// A record of 3 GiB (a sparse file of a few kilobytes on the disk) is
// skipped by seeking when it is not needed, and refused with status 2,
// saying the bound, when it would have to be held.
TEST_F(HostileRecording, GigabyteRecordsAreSkippedOrRefusedNotHeld) {
    // An attachment "big.bin" of 3 GiB of data: its name is all --info
    // needs of it.
    Bytes attachment;
    put64(attachment, 0);
    put64(attachment, 0);
    const std::string name = "big.bin", media = "application/octet-stream";
    for (const std::string& s : {name, media}) {
        for (int i = 0; i < 4; ++i) attachment.push_back(static_cast<std::uint8_t>(s.size() >> (8 * i)));
        attachment.insert(attachment.end(), s.begin(), s.end());
    }
    put64(attachment, 3 * GIB);
    const std::string big = folder_.file("attachment.mcap");
    ASSERT_TRUE(insertSparseRecord(big, file_, mcap::OP_ATTACHMENT, attachment, 3 * GIB, {0, 0, 0, 0}));
    auto info = replay({"--info", big});
    ASSERT_EQ(exitStatus(*info), 0) << info->errorOutput();
    EXPECT_NE(info->output().find("attachment: big.bin\n"), std::string::npos) << info->output();
    EXPECT_NE(info->output().find("frames"), std::string::npos);

    struct Case {
        const char* what;
        std::uint8_t opcode;
    } cases[] = {{"a message", mcap::OP_MESSAGE}, {"a chunk", mcap::OP_CHUNK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder_.file("held.mcap");
        ASSERT_TRUE(insertSparseRecord(path, file_, c.opcode, Bytes(16, 0), 3 * GIB, {}));
        for (bool infoOnly : {true, false}) {
            auto p =
                infoOnly ? replay({"--info", path}) : replay({path, "--port", "0", "--bind", "127.0.0.1"});
            EXPECT_EQ(exitStatus(*p), 2);
            const std::string said = p->errorOutput();
            EXPECT_NE(said.find("at offset " + std::to_string(afterHeader(file_)) + " claims " +
                                std::to_string(16 + 3 * GIB) + " bytes, more than the bound of"),
                      std::string::npos)
                << said;
            EXPECT_EQ(said.find("bad_alloc"), std::string::npos);
        }
    }
}

// Chunks that decompress to more than the bound are refused before they
// are decompressed, naming their offset and declared size; the bound can be
// set.
TEST_F(HostileRecording, ZstdBombsAreRefusedByTheirDeclaredSize) {
    const std::uint64_t at = afterHeader(file_);
    struct Case {
        const char* what;
        std::uint64_t zeros;
        int chunks;
        std::vector<std::string> options;
        std::uint64_t bound;
    } cases[] = {
        {"one chunk of 1 GiB", GIB, 1, {}, 64ull << 20},
        {"forty chunks of 80 MiB", 80ull << 20, 40, {}, 64ull << 20},
        {"2 MiB under a bound of 1 MiB", 2ull << 20, 1, {"--max-chunk", "1M"}, 1ull << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder_.file("bomb.mcap");
        ASSERT_TRUE(writeBytes(path, withBombs(file_, c.zeros, c.chunks)));
        for (bool infoOnly : {true, false}) {
            std::vector<std::string> args = {path};
            if (infoOnly)
                args.insert(args.begin(), "--info");
            else
                args.insert(args.end(), {"--port", "0", "--bind", "127.0.0.1"});
            args.insert(args.end(), c.options.begin(), c.options.end());
            auto p = replay(args);
            EXPECT_EQ(exitStatus(*p), 2);
            EXPECT_NE(p->errorOutput().find("the chunk at offset " + std::to_string(at) + " declares " +
                                            std::to_string(c.zeros) +
                                            " bytes uncompressed, more than the bound of " +
                                            std::to_string(c.bound)),
                      std::string::npos)
                << p->errorOutput();
        }
    }
    // Under the bound, the same chunk is read (and found to hold no record).
    const std::string path = folder_.file("bomb.mcap");
    ASSERT_TRUE(writeBytes(path, withBombs(file_, 2ull << 20, 1)));
    auto p = replay({"--info", path});
    EXPECT_EQ(exitStatus(*p), 0) << p->errorOutput();
}

// What is not a regular file is refused at once by what it is: a FIFO
// without a writer would block an ordinary open for good.
TEST_F(HostileRecording, FilesThatAreNotRegularAreRefusedByWhatTheyAre) {
    const std::string fifo = folder_.file("pipe.mcap");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = folder_.file("folder.mcap");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string socketPath = folder_.file("socket.mcap");
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const struct {
        std::string path;
        const char* is;
    } cases[] = {{fifo, "a FIFO"},
                 {folder, "a directory"},
                 {socketPath, "a socket"},
                 {"/dev/null", "a character device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.is);
        for (bool infoOnly : {true, false}) {
            auto p = infoOnly ? replay({"--info", c.path})
                              : replay({c.path, "--port", "0", "--bind", "127.0.0.1"});
            EXPECT_EQ(exitStatus(*p), 2);
            EXPECT_EQ(p->errorOutput(),
                      "quorel-replay: " + c.path + " is " + c.is + ", not a regular file\n");
        }
    }
    close(s);
}

// The offsets of the top-level chunk records of `file`.
std::vector<std::size_t> chunkRecords(const Bytes& file) {
    std::vector<std::size_t> out;
    for (std::size_t at = 8; at + 9 <= file.size();) {
        if (file[at] == mcap::OP_FOOTER) break;
        if (file[at] == mcap::OP_CHUNK) out.push_back(at);
        at += 9 + static_cast<std::size_t>(le64(file.data() + at + 1));
    }
    return out;
}

// A chunk whose length lies loses at most that chunk: the chunk index
// (or, for a chunk that says it is longer, the start of the next one)
// tells where the next records are, and a problem line says what was lost.
TEST_F(HostileRecording, ALyingChunkLengthLosesAtMostThatChunk) {
    // Chunks of about 1 MiB: a whole frame of 200 boxes every step.
    const std::string path = folder_.file("long.mcap");
    {
        World world(0, 0, -9.8);
        Plane ground(world, 0, 0, 1, 0);
        std::vector<std::unique_ptr<Box>> boxes;
        for (int i = 0; i < 200; ++i) {
            boxes.push_back(std::make_unique<Box>(world, 0.2, 0.2, 0.2, 1.0));
            (void)boxes.back()->setPosition(i % 20, i / 20, 1 + 0.01 * i);
        }
        RecorderOptions o;
        o.keyframeSeconds = 0.001;
        Recorder recorder(world, path, o);
        ASSERT_TRUE(recorder.ok());
        ASSERT_TRUE(world.step(400).ok());
        ASSERT_TRUE(recorder.stop().ok());
    }
    const Bytes whole = readAll(path);
    const std::vector<std::size_t> chunks = chunkRecords(whole);
    ASSERT_GE(chunks.size(), 6u);
    Replay intact(path);
    ASSERT_TRUE(intact.ok()) << intact.error();
    const std::uint64_t frames = intact.info().frames;
    const struct {
        const char* what;
        std::int64_t by;  // added to the second chunk's length
        bool loses;       // that chunk
    } cases[] = {
        {"longer by 1000 bytes", 1000, false},
        {"longer by 1 GiB", static_cast<std::int64_t>(GIB), false},
        {"shorter by 100 bytes", -100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = whole;
        const std::size_t at = chunks[1];
        const std::uint64_t length = le64(bad.data() + at + 1) + static_cast<std::uint64_t>(c.by);
        for (int i = 0; i < 8; ++i) bad[at + 1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
        const std::string damaged = folder_.file("lying.mcap");
        ASSERT_TRUE(writeBytes(damaged, bad));
        Replay r(damaged);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r.info().complete);
        EXPECT_EQ(r.info().lastTime, intact.info().lastTime);
        if (c.loses) {
            EXPECT_LT(r.info().frames, frames);
            EXPECT_GT(r.info().frames, frames - frames / 3);
        } else {
            EXPECT_EQ(r.info().frames, frames);
        }
        std::string problems;
        for (const std::string& p : r.info().problems) problems += p + "\n";
        EXPECT_NE(problems.find("offset " + std::to_string(at) + ": "), std::string::npos) << problems;
        EXPECT_NE(problems.find("(from the chunk index)"), std::string::npos) << problems;
        // Played to its last frame.
        ASSERT_TRUE(r.seek(intact.info().lastTime).ok());
        EXPECT_EQ(r.time(), intact.info().lastTime);
    }
}

TEST(ReplaySpeed, SpeedsOutsideTheStatedRangeAreRefused) {
    for (const char* speed : {"1e-300", "0.0009", "0", "-1", "1001", "1e300", "nan"}) {
        SCOPED_TRACE(speed);
        auto p = replay({"a.mcap", "--speed", speed});
        EXPECT_EQ(exitStatus(*p), 2);
        EXPECT_EQ(
            p->errorOutput().rfind(
                std::string("quorel-replay: --speed ") + speed + ": not a number from 0.001 to 1000\n", 0),
            0u)
            << p->errorOutput();
    }
}

// With --loop, each round starts again from the second sought (--from),
// not from the first frame; at the slowest speed, due times do not
// overflow.
TEST_F(HostileRecording, LoopStartsAgainFromTheSecondSought) {
    ReplayOptions o;
    o.speed = 1000;
    o.loop = true;
    Replay r(recording_, o);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r.seek(2.0).ok());
    ASSERT_TRUE(r.start().ok());
    // Rounds are told by simulated time going back.
    int rounds = 0;
    double lowest = 1e9, last = r.time();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const double t = r.time();
            if (t < last) rounds++;
            last = t;
            lowest = std::min(lowest, t);
            return rounds >= 3;
        },
        DEADLINE));
    r.stop();
    EXPECT_GE(lowest, 1.9);

    o.speed = 0.001;
    o.loop = false;
    Replay slow(recording_, o);
    ASSERT_TRUE(slow.ok());
    ASSERT_TRUE(slow.seek(0).ok());
    const double first = slow.time();
    ASSERT_TRUE(slow.start().ok());
    // The next frame is due 10 wall seconds on: none comes while stopping.
    slow.stop();
    EXPECT_EQ(slow.time(), first);
}

}  // namespace
