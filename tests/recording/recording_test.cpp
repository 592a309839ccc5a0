// Recording a universe and replaying the file: the replay serves the very
// replies the live universe served at the same steps; bounds, a full disk,
// a writer that falls behind; files that cannot be replayed and files that
// can be in part.
#include <gtest/gtest.h>
#include <mcap/writer.h>
#include <quorel/quorel.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "record/frame_codec.h"
#include "resources.h"
#include "scenes.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"
#include "snapshot/snapshot_channel.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Records simulations with Recorder into MCAP files, reads them back with Replay and compares the
// two. The strictest check goes through a viewer: replies() sends the same requests() to a Serveur
// on the live universe and to one on a Replay's channel, and the bytes have to agree. Other tests
// bound, cut or spoil a recording and look at the info, problems or error that Replay reports. A
// recording is stopped before its file is read. File names carry the process id, so runs side by
// side do not overwrite each other's files.
std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/quorel-recording-test-" + std::to_string(::getpid()) + "-" +
           name;
}

// Reads raw bytes with no skipping of white space; a file that cannot be opened gives an empty
// vector, not an error.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held, which lets a test write several spoiled versions to one path. The
// stream closes on return, so a Replay opened next finds the bytes in the file.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The requests compared: every element, the viewer's start-up camera, and a
// camera that sees part of the scene.
std::vector<frustum_s> requests() {
    frustum_s all{};
    for (auto& p : all.planes) p[0] = p[1] = p[2] = p[3] = 0;  // zero planes: everything
    return {all, testsupport::startCameraRequest(), testsupport::cameraRequest(40, -20, 2)};
}

// The replies a server on `port` gives to requests().
std::vector<Bytes> replies(std::uint16_t port) {
    testsupport::ViewerPeer peer(port);
    std::vector<Bytes> out;
    for (const frustum_s& r : requests()) {
        testsupport::PeerReply reply;
        EXPECT_TRUE(peer.request(r, &reply));
        out.push_back(reply.records);
        // The count joins the bytes compared, in its low 8 bits: 300 would be kept as 44.
        out.back().push_back(static_cast<std::uint8_t>(reply.count));
    }
    return out;
}

ServerOptions localOptions() {
    ServerOptions o;
    o.port = 0;
    o.bindAddress = "127.0.0.1";
    return o;
}

// The demo's scene, recorded over 250 steps with step(); the replies of
// the live server at a few steps are kept.
class DemoRecording : public ::testing::Test {
  protected:
    static constexpr int STEPS = 250;
    // Ascending, since SetUp() walks the list with one index. The seek test relies on positions:
    // index 4 is step 100 and index 6 is step 199, so a change here has to be carried there.
    static constexpr int CHECKED[] = {0, 1, 2, 57, 100, 101, 199, 250};

    void SetUp() override {
        path_ = tempPath("demo.mcap");
        World univers(0.0, 0.0, -9.81);
        testsupport::Scene scene = testsupport::buildDemoScene(univers);
        Server live(univers, localOptions());
        ASSERT_TRUE(live.ok());
        RecorderOptions o;
        o.program = "recording_test";
        o.metadata = {{"gravity", "0 0 -9.81"}};
        Recorder recorder(univers, path_, o);
        ASSERT_TRUE(recorder.ok()) << recorder.error();
        std::size_t next = 0;
        for (int step = 0; step <= STEPS; ++step) {
            if (step > 0) {
                ASSERT_TRUE(univers.step(1));
            }
            if (next < std::size(CHECKED) && CHECKED[next] == step) {
                liveReplies_.push_back(replies(live.port()));
                ++next;
            }
        }
        ASSERT_TRUE(recorder.stop()) << recorder.error();
        EXPECT_EQ(recorder.status().frames, static_cast<std::uint64_t>(STEPS + 1));
    }
    void TearDown() override { std::remove(path_.c_str()); }

    std::string path_;
    std::vector<std::vector<Bytes>> liveReplies_;
};

TEST_F(DemoRecording, ReplayedStepsGetTheLiveRepliesByteForByte) {
    Replay replay(path_);
    ASSERT_TRUE(replay.ok()) << replay.error();
    EXPECT_TRUE(replay.info().complete);
    EXPECT_TRUE(replay.info().problems.empty());
    EXPECT_EQ(replay.info().frames, static_cast<std::uint64_t>(STEPS + 1));
    EXPECT_EQ(replay.info().bodies, 2u);
    EXPECT_EQ(replay.info().planes, 1u);
    EXPECT_EQ(replay.info().hinges, 1u);
    EXPECT_GE(replay.info().keyframes, 3u);  // one a simulated second
    Server served(replay, localOptions());
    ASSERT_TRUE(served.ok());
    ASSERT_TRUE(replay.seek(0));
    int at = 0;
    for (std::size_t i = 0; i < std::size(CHECKED); ++i) {
        SCOPED_TRACE(CHECKED[i]);
        if (CHECKED[i] > at) {
            ASSERT_TRUE(replay.advance(CHECKED[i] - at));
        }
        at = CHECKED[i];
        EXPECT_EQ(replay.steps(), static_cast<std::uint64_t>(at));
        EXPECT_EQ(replies(served.port()), liveReplies_[i]);
    }
    EXPECT_FALSE(replay.advance(1));  // the end: the last frame stays
    EXPECT_EQ(replies(served.port()), liveReplies_.back());
}

TEST_F(DemoRecording, SeekingLandsOnTheFrameAtThatTime) {
    Replay replay(path_);
    ASSERT_TRUE(replay.ok());
    Server served(replay, localOptions());
    ASSERT_TRUE(replay.seek(1.995));  // step 199 at 1.99 s; 200 at 2.00 s
    EXPECT_EQ(replay.steps(), 199u);
    EXPECT_EQ(replies(served.port()), liveReplies_[6]);
    ASSERT_TRUE(replay.seek(1.0));
    EXPECT_EQ(replay.steps(), 100u);
    EXPECT_EQ(replies(served.port()), liveReplies_[4]);
}

TEST_F(DemoRecording, PlayingInTheWallClockReachesTheEndAndHoldsIt) {
    ReplayOptions o;
    o.speed = 20;  // 2.5 simulated seconds in an eighth of a second
    Replay replay(path_, o);
    ASSERT_TRUE(replay.ok());
    Server served(replay, localOptions());
    ASSERT_TRUE(replay.start());
    for (int i = 0; i < 2000 && !replay.finished(); ++i) usleep(5000);
    ASSERT_TRUE(replay.finished());
    EXPECT_EQ(replay.steps(), static_cast<std::uint64_t>(STEPS));
    EXPECT_EQ(replies(served.port()), liveReplies_.back());
    replay.stop();
}

TEST_F(DemoRecording, InfoTellsWhatTheFileHolds) {
    Replay replay(path_);
    ASSERT_TRUE(replay.ok());
    const ReplayInfo& info = replay.info();
    EXPECT_EQ(info.firstStep, 0u);
    EXPECT_EQ(info.lastStep, static_cast<std::uint64_t>(STEPS));
    EXPECT_NEAR(info.lastTime - info.firstTime, 2.5, 1e-9);
    // At most 10 a simulated second, only when something moved.
    EXPECT_GE(info.sceneUpdates, 1u);
    // 2.5 seconds at 10 updates each make 25, and one more for the start.
    EXPECT_LE(info.sceneUpdates, 26u);
    bool program = false, gravity = false;
    for (const auto& kv : info.metadata) {
        program |= kv.first == "program" && kv.second == "recording_test";
        gravity |= kv.first == "gravity";
    }
    EXPECT_TRUE(program && gravity);
    std::vector<std::string> topics;
    for (const auto& c : info.channels) topics.push_back(c.topic);
    EXPECT_EQ(topics, (std::vector<std::string>{"/quorel/frames", "/quorel/scene"}));
}

// A pile falling, recorded over 300 steps in several chunks.
constexpr int PILE_STEPS = 300;

std::string recordPile(const std::string& name) {
    const std::string path = tempPath(name);
    World univers(0.0, 0.0, -9.81);
    testsupport::Scene scene = testsupport::buildPile(univers, 100, 0.2f);
    Recorder recorder(univers, path);
    EXPECT_TRUE(recorder.ok());
    EXPECT_TRUE(univers.step(PILE_STEPS));
    EXPECT_TRUE(recorder.stop());
    return path;
}

// A recording cut off anywhere after its first chunk is replayed as far as
// it goes, and says so.
TEST(Recording, ACutFileIsReplayedAsFarAsItGoes) {
    const std::string path = recordPile("tocut.mcap");
    const Bytes whole = readFile(path);
    // The first two cuts fall among the frames, so the last step is lost; 0.995 cuts so near the
    // end that it may have survived, and is left out of that check.
    for (double part : {0.3, 0.6, 0.995}) {
        SCOPED_TRACE(part);
        const std::string cut = tempPath("cut.mcap");
        writeFile(cut,
                  Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * part)));
        Replay replay(cut);
        ASSERT_TRUE(replay.ok()) << replay.error();
        EXPECT_TRUE(replay.info().cutOff);
        ASSERT_FALSE(replay.info().problems.empty());
        EXPECT_NE(replay.info().problems.back().find("cut off"), std::string::npos);
        if (part < 0.9) {
            EXPECT_LT(replay.info().lastStep, static_cast<std::uint64_t>(PILE_STEPS));
        }
        ASSERT_TRUE(replay.seek(0));
        // advance() answers false at the end, so this plays each frame left in the file; it has to
        // stop where info() said it would.
        while (replay.advance(1)) {
        }
        EXPECT_EQ(replay.steps(), replay.info().lastStep);
        std::remove(cut.c_str());
    }
    std::remove(path.c_str());
}

// A recording made of many chunks with one damaged: that chunk is skipped,
// said, and the replay goes on from the next keyframe.
TEST(Recording, ADamagedChunkIsSkippedAndTheRestReplayed) {
    const std::string path = recordPile("damaged.mcap");
    Bytes file = readFile(path);
    // The third chunk: walk the top-level records.
    std::size_t at = 8, chunks = 0;
    // A record is an opcode byte, 8 bytes of little-endian length and the content, which is why
    // the walk adds 9: a record at 8 with 20 bytes of content is followed by one at 37. Opcode
    // 0x06 marks a chunk.
    auto length = [&](std::size_t i) {
        std::uint64_t x = 0;
        for (int k = 0; k < 8; ++k) x |= static_cast<std::uint64_t>(file[i + 1 + k]) << (8 * k);
        return static_cast<std::size_t>(x);
    };
    while (at < file.size() && !(file[at] == 0x06 && ++chunks == 3)) at += 9 + length(at);
    // The walk also stops at the end of the file; without a third chunk the change below would
    // fall outside the vector.
    ASSERT_EQ(chunks, 3u);
    // The byte halfway through the chunk's content is inverted, so it surely differs. The record's
    // own length stays as it was, and the records after it can still be found.
    file[at + 9 + length(at) / 2] ^= 0xFF;
    writeFile(path, file);
    Replay replay(path);
    ASSERT_TRUE(replay.ok()) << replay.error();
    ASSERT_FALSE(replay.info().problems.empty());
    EXPECT_NE(replay.info().problems[0].find("chunk skipped"), std::string::npos)
        << replay.info().problems[0];
    EXPECT_EQ(replay.info().lastStep, static_cast<std::uint64_t>(PILE_STEPS));
    EXPECT_LT(replay.info().frames, static_cast<std::uint64_t>(PILE_STEPS + 1));
    ASSERT_TRUE(replay.seek(0));
    while (replay.advance(1)) {
    }
    EXPECT_EQ(replay.steps(), static_cast<std::uint64_t>(PILE_STEPS));
    std::remove(path.c_str());
}

// Files that cannot be replayed at all: each says why.
TEST(Recording, FilesThatCannotBeReplayedSayWhy) {
    const std::string path = tempPath("bad.mcap");
    // A good recording to spoil.
    {
        World univers(0.0, 0.0, -9.81);
        testsupport::Scene scene = testsupport::buildDemoScene(univers);
        Recorder recorder(univers, path);
        EXPECT_TRUE(univers.step(10).ok());
        EXPECT_TRUE(recorder.stop().ok());
    }
    const Bytes good = readFile(path);
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s(good.begin(), good.end());
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
        return Bytes(s.begin(), s.end());
    };
    Bytes absurd = good;
    absurd[8 + 1 + 7] = 0x40;  // the header's length, about 4.6e18
    struct Case {
        const char* name;
        Bytes bytes;
        const char* says;
    } cases[] = {
        {"empty", {}, "not an MCAP file"},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not an MCAP file"},
        {"another program's recording", replace("/quorel/frames", "/other/frames!"),
         "no channel of quorel frames"},
        {"a newer version of our frames",
         replace(std::string("version\x01\x00\x00\x00", 11) + std::to_string(recording::FRAMES_VERSION),
                 std::string("version\x01\x00\x00\x00"
                             "9",
                             12)),
         "newer than this program reads"},
        // With the chunk index reading goes on at the first chunk, but the
        // channels before it are lost.
        {"an absurd length", absurd, "no record here (opcode 0x01, length 4611686018427387930)"},
        {"only the first bytes", Bytes(good.begin(), good.begin() + 40), "no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.bytes);
        Replay replay(path);
        EXPECT_FALSE(replay.ok());
        EXPECT_NE(replay.error().find(c.says), std::string::npos) << replay.error();
        EXPECT_NE(replay.error().find(path), std::string::npos) << replay.error();
    }
    std::remove(path.c_str());
    Replay missing(path);
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("cannot open"), std::string::npos);
}

TEST(Recording, BoundsStopTheRecordingByItself) {
    struct Case {
        const char* name;
        std::uint64_t maxBytes;
        double maxSeconds;
        const char* says;
    } cases[] = {
        {"bytes", 64 << 10, 0, "bytes"},
        {"seconds", 0, 0.5, "simulated seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempPath("bounded.mcap");
        World univers(0.0, 0.0, -9.81);
        testsupport::Scene scene = testsupport::buildPile(univers, 100, 0.2f);
        RecorderOptions o;
        o.maxBytes = c.maxBytes;
        o.maxSeconds = c.maxSeconds;
        Recorder recorder(univers, path, o);
        ASSERT_TRUE(recorder.ok());
        for (int i = 0; i < 300 && recorder.status().recording; ++i) {
            ASSERT_TRUE(univers.step(1));
            if (i % 50 == 0) usleep(20000);  // let the writer catch up now and then
        }
        for (int i = 0; i < 400 && recorder.status().recording; ++i) usleep(5000);
        const RecorderStatus st = recorder.status();
        EXPECT_FALSE(st.recording);
        EXPECT_NE(st.stopReason.find(c.says), std::string::npos) << st.stopReason;
        EXPECT_TRUE(recorder.stop().ok());
        Replay replay(path);
        ASSERT_TRUE(replay.ok()) << replay.error();
        EXPECT_TRUE(replay.info().complete);
        if (c.maxSeconds > 0) {
            EXPECT_LE(replay.info().lastTime - replay.info().firstTime, c.maxSeconds + 1e-9);
        }
        if (c.maxBytes > 0) {
            EXPECT_LE(replay.info().fileBytes, c.maxBytes + (2u << 20));
        }
        std::remove(path.c_str());
    }
}

// Steps `univers` until `recorder` stops by itself (at most `steps` steps);
// returns whether it stopped.
bool stepUntilStopped(World& univers, Recorder& recorder, int steps) {
    int done = 0;
    return testsupport::waitUntil(
        [&] {
            if (!recorder.status().recording) return true;
            if (done < steps) {
                (void)univers.step(1);
                done++;
            }
            return false;
        },
        std::chrono::seconds(120));
}

std::uint64_t sizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// A bound in bytes is on the file's size on the disk, summary and footer
// included: the file ends below it, by at most a tenth of it or a chunk
// (1 MiB), whichever is less, and replays whole.
TEST(Recording, AByteBoundIsTheFilesSizeOnTheDisk) {
    for (std::uint64_t bound : {64ull << 10, 300ull << 10, 1ull << 20}) {
        SCOPED_TRACE(bound);
        const std::string path = tempPath("bytes.mcap");
        World univers(0.0, 0.0, -9.81);
        testsupport::Scene scene = testsupport::buildPile(univers, 20, 0.2f);
        RecorderOptions o;
        o.maxBytes = bound;
        o.keyframeSeconds = 0.01;  // a whole frame each step: the bound is reached soon
        Recorder recorder(univers, path, o);
        ASSERT_TRUE(recorder.ok());
        ASSERT_TRUE(stepUntilStopped(univers, recorder, 400000));
        EXPECT_NE(recorder.status().stopReason.find("its bound of " + std::to_string(bound) + " bytes"),
                  std::string::npos)
            << recorder.status().stopReason;
        EXPECT_TRUE(recorder.stop().ok());
        const std::uint64_t size = sizeOf(path);
        EXPECT_LE(size, bound);
        EXPECT_GE(size, bound - std::min<std::uint64_t>(bound / 10, 1u << 20));
        Replay replay(path);
        ASSERT_TRUE(replay.ok()) << replay.error();
        EXPECT_TRUE(replay.info().complete);
        std::remove(path.c_str());
    }
}

// Under a limit of a file's size (ulimit -f), recording stops at the limit
// with the file closed whole, instead of SIGXFSZ ending the process.
TEST(Recording, TheLimitOfAFilesSizeIsABound) {
    const std::string path = tempPath("limited.mcap");
    constexpr rlim_t LIMIT = 200 << 10;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit r{LIMIT, LIMIT};
        if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(3);
        World univers(0.0, 0.0, -9.81);
        testsupport::Scene scene = testsupport::buildPile(univers, 400, 0.2f);
        RecorderOptions o;
        o.keyframeSeconds = 0.05;
        Recorder recorder(univers, path, o);
        if (!recorder.ok()) _exit(4);
        if (!stepUntilStopped(univers, recorder, 100000)) _exit(5);
        if (recorder.status().stopReason.find("ulimit -f") == std::string::npos) _exit(6);
        _exit(recorder.stop().ok() ? 0 : 7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LE(sizeOf(path), LIMIT);
    Replay replay(path);
    ASSERT_TRUE(replay.ok()) << replay.error();
    EXPECT_TRUE(replay.info().complete);
    std::remove(path.c_str());
}

// The universe is stepped as fast as it goes while the writer compresses a
// large scene: whatever the writer coalesced, the last frame replayed is
// the last snapshot published, and every snapshot was either written or
// folded into a later frame.
TEST(Recording, AWriterThatFallsBehindCoalescesButLosesNothing) {
    const std::string path = tempPath("behind.mcap");
    std::shared_ptr<const Snapshot> last;
    RecorderStatus st;
    {
        World univers(0.0, 0.0, -9.81);
        testsupport::Scene scene = testsupport::buildPile(univers, 600, 0.2f);
        Recorder recorder(univers, path);
        ASSERT_TRUE(recorder.ok());
        ASSERT_TRUE(univers.step(150));
        last = snapshotOf(univers);
        ASSERT_TRUE(recorder.stop());
        st = recorder.status();
    }
    EXPECT_EQ(st.frames + st.coalesced, 151u);
    Replay replay(path);
    ASSERT_TRUE(replay.ok());
    EXPECT_EQ(replay.info().frames, st.frames);
    ASSERT_TRUE(replay.seek(1e9));
    EXPECT_EQ(replay.steps(), 150u);
    EXPECT_EQ(allRecords(*channelOf(replay)->latest()), allRecords(*last));
    std::remove(path.c_str());
}

// A file size limit stands for a full disk: the recording stops with a
// message, the simulation goes on, and the file replays up to where it
// stopped.
TEST(Recording, AFullDiskStopsTheRecordingNotTheSimulation) {
    const std::string path = tempPath("full.mcap");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        World univers(0.0, 0.0, -9.81);
        testsupport::Scene scene = testsupport::buildPile(univers, 300, 0.2f);
        Recorder recorder(univers, path);
        if (!recorder.ok()) ::_exit(3);
        // A limit set once the recording is open, unknown to it: writes
        // fail with EFBIG, as on a full disk.
        rlimit limit{400000, 400000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        for (int i = 0; i < 3000 && recorder.status().recording; ++i) {
            if (!univers.step(1)) ::_exit(4);
            if (i % 20 == 0) usleep(2000);
        }
        for (int i = 0; i < 1000 && recorder.status().recording; ++i) usleep(5000);
        const std::string why = recorder.status().stopReason;
        const bool stopped = !recorder.status().recording && why.find("cannot write") != std::string::npos;
        if (!univers.step(10)) ::_exit(5);  // the simulation goes on
        EXPECT_TRUE(recorder.stop().ok());
        ::_exit(stopped ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Replay replay(path);
    ASSERT_TRUE(replay.ok()) << replay.error();
    EXPECT_GT(replay.info().frames, 10u);
    std::remove(path.c_str());
}

TEST(Recording, TheSceneFileIsAttached) {
    const std::string scene = tempPath("scene.sdf");
    const std::string path = tempPath("attached.mcap");
    writeFile(scene, Bytes{'<', 's', 'd', 'f', '/', '>'});
    {
        World univers(0.0, 0.0, -9.81);
        testsupport::Scene s = testsupport::buildDemoScene(univers);
        RecorderOptions o;
        o.sceneFile = scene;
        Recorder recorder(univers, path, o);
        EXPECT_TRUE(univers.step(3).ok());
        ASSERT_TRUE(recorder.stop());
    }
    Replay replay(path);
    ASSERT_TRUE(replay.ok());
    const std::string name = scene.substr(scene.find_last_of('/') + 1);
    EXPECT_EQ(replay.info().attachments, (std::vector<std::string>{name}));
    std::remove(scene.c_str());
    std::remove(path.c_str());
}

}  // namespace

// A scene of every kind of element, changed while it runs: bodies of each
// shape, a body of several shapes, a fixed shape, two planes, hinges to a
// body and to the world; colours changed, a rotation set as a matrix (whose
// record is not its quaternion's until the next step), bodies and hinges
// added and removed. Gives the snapshot of every step, from 0.
class ChangingScene {
  public:
    static constexpr int STEPS = 160;

    explicit ChangingScene(World& univers) : univers_(univers) {
        planes_.push_back(std::make_unique<Plane>(univers, 0, 0, 1, 0));
        planes_.push_back(std::make_unique<Plane>(univers, 0.05, 0, 1, 3));
        add(std::make_unique<Box>(univers, 0.4, 0.3, 0.2, 1.0), 0, 0, 1);
        add(std::make_unique<Sphere>(univers, 0.2, 1.0), 1, 0, 1.5);
        add(std::make_unique<Cylinder>(univers, 0.15, 0.4, 1.0), 0, 1, 2);
        add(std::make_unique<Capsule>(univers, 0.1, 0.3, 1.0), 1, 1, 2.5);
        Shape a, b;
        a.dimensions[0] = a.dimensions[1] = a.dimensions[2] = 0.2;
        b.type = ShapeType::Sphere;
        b.dimensions[0] = 0.1;
        b.position[2] = 0.3;
        b.rotation[0] = 0.9;
        b.rotation[1] = 0.3;
        add(std::make_unique<CompoundBody>(univers, std::vector<Shape>{a, b}, 1.0, Inertia{0.1, 0.1, 0.1}),
            -1, 0, 1);
        Shape fixed;
        fixed.position[0] = 3;
        fixed.rotation[3] = 0.2;
        still_ = std::make_unique<StaticShape>(univers, fixed);
        hinges_.push_back(std::make_unique<Hinge>(univers, *bodies_[0], *bodies_[1]));
        hinges_.push_back(std::make_unique<Hinge>(univers, *bodies_[2]));
    }

    // Changes the scene before step `step`.
    void change(int step) {
        if (step == 20) {
            bodies_[0]->setColor(200, 10, 10);
            hinges_[0]->setColor(10, 200, 10);
            planes_[1]->setColor(10, 10, 200);
        } else if (step == 40) {
            Matrix3 m;
            m.m[0][0] = m.m[1][1] = std::cos(0.3);
            m.m[0][1] = -std::sin(0.3);
            m.m[1][0] = std::sin(0.3);
            EXPECT_TRUE(bodies_[3]->setRotation(m).ok());
        } else if (step == 60) {
            add(std::make_unique<Box>(univers_, 0.2, 0.2, 0.2, 1.0), 2, 0, 3);
            add(std::make_unique<Sphere>(univers_, 0.1, 1.0), 2, 1, 3);
            hinges_.push_back(std::make_unique<Hinge>(univers_, *bodies_[5], *bodies_[6]));
        } else if (step == 90) {
            hinges_.erase(hinges_.begin());
            bodies_.erase(bodies_.begin() + 1);  // the bodies after it move up
        } else if (step == 120) {
            bodies_.erase(bodies_.begin() + 3);  // the body of several shapes
            bodies_.back()->setColor(1, 2, 3);
        }
    }

    // Runs every step, calling `each` with the snapshot of step 0 and of
    // every step after it.
    template <typename F>
    void run(F each) {
        each(snapshotOf(univers_));
        for (int step = 1; step <= STEPS; ++step) {
            change(step);
            ASSERT_TRUE(univers_.step(1).ok());
            each(snapshotOf(univers_));
        }
    }

  private:
    void add(std::unique_ptr<Body> body, double x, double y, double z) {
        EXPECT_TRUE(body->setPosition(x, y, z).ok());
        bodies_.push_back(std::move(body));
    }

    World& univers_;
    std::vector<std::unique_ptr<Plane>> planes_;
    std::vector<std::unique_ptr<Body>> bodies_;
    std::vector<std::unique_ptr<Hinge>> hinges_;
    std::unique_ptr<StaticShape> still_;
};

// The spheres of a snapshot's bodies, then of its hinges, and the hinges'
// links, as bytes.
Bytes spheresAndLinks(const Snapshot& s, bool hingeSpheres) {
    Bytes out;
    auto append = [&](const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), p, p + n);
    };
    for (const auto& c : s.bodies) append(c->spheres.data(), c->spheres.size() * sizeof(float));
    for (const auto& c : s.joints) {
        if (hingeSpheres) append(c->spheres.data(), c->spheres.size() * sizeof(float));
        append(c->links.data(), c->links.size() * sizeof(std::int32_t));
    }
    return out;
}

// Writes the frames of `version` of `snapshots` into an MCAP file as the
// recorder lays them out, a keyframe every `keyframeSeconds`.
void writeFrames(const std::string& path, const std::vector<std::shared_ptr<const Snapshot>>& snapshots,
                 int version, double keyframeSeconds) {
    mcap::Writer writer;
    ASSERT_TRUE(writer.open(path));
    ASSERT_TRUE(writer.addMetadata(recording::METADATA_NAME, {{"program", "recording_test"}}));
    const std::uint16_t channel =
        writer.addChannel(0, recording::FRAMES_TOPIC, recording::FRAMES_ENCODING,
                          {{recording::FRAMES_VERSION_KEY, std::to_string(version)}});
    ASSERT_NE(channel, 0);
    Bytes frame;
    double keyframe = 0;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        const Snapshot& s = *snapshots[i];
        const bool whole = i == 0 || s.time - keyframe >= keyframeSeconds - 1e-9;
        if (whole) keyframe = s.time;
        recording::encodeFrame(whole ? nullptr : snapshots[i - 1].get(), s, frame, version);
        EXPECT_EQ(recording::frameVersion(frame.data(), frame.size()), version);
        const auto t = static_cast<std::uint64_t>(std::llround(s.time * 1e9));
        ASSERT_TRUE(writer.write(channel, static_cast<std::uint32_t>(i), t, t, frame.data(), frame.size()));
    }
    ASSERT_TRUE(writer.close());
}

// Every step of the changing scene, replayed from a recording of each
// version, has the very records of the live snapshot at that step, its
// bodies' spheres and its hinges' links (and, from version 2 on, its
// hinges' spheres: version 1 had none, its hinges meet every view).
TEST(Recording, EveryVersionReplaysAChangingSceneBitForBit) {
    const std::string recorded = tempPath("changing.mcap"), written = tempPath("changing-written.mcap");
    std::vector<std::shared_ptr<const Snapshot>> live;
    RecorderOptions o;
    o.keyframeSeconds = 0.5;
    {
        World univers(0.0, 0.0, -9.81);
        ChangingScene scene(univers);
        Recorder recorder(univers, recorded, o);
        ASSERT_TRUE(recorder.ok()) << recorder.error();
        scene.run([&](const std::shared_ptr<const Snapshot>& s) { live.push_back(s); });
        ASSERT_TRUE(recorder.stop().ok());
        ASSERT_EQ(recorder.status().coalesced, 0u);
    }
    ASSERT_EQ(live.size(), static_cast<std::size_t>(ChangingScene::STEPS + 1));
    EXPECT_EQ(live.back()->bodyCount, 6u);  // 5 shapes, 2 added, 2 removed (one of two shapes)
    EXPECT_EQ(live.back()->jointCount, 2u);
    struct Case {
        const char* name;
        std::string path;
        int version;
    } cases[] = {{"recorded", recorded, recording::FRAMES_VERSION},
                 {"version 1", written, 1},
                 {"version 2 written", written, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path == written) writeFrames(written, live, c.version, o.keyframeSeconds);
        Replay replay(c.path);
        ASSERT_TRUE(replay.ok()) << replay.error();
        EXPECT_TRUE(replay.info().problems.empty());
        EXPECT_EQ(replay.info().frames, live.size());
        ASSERT_TRUE(replay.seek(0).ok());
        for (std::size_t i = 0; i < live.size(); ++i) {
            SCOPED_TRACE(i);
            if (i > 0) {
                ASSERT_TRUE(replay.advance(1));
            }
            const auto s = channelOf(replay)->latest();
            ASSERT_TRUE(s);
            EXPECT_EQ(s->steps, live[i]->steps);
            EXPECT_EQ(s->time, live[i]->time);
            EXPECT_EQ(allRecords(*s), allRecords(*live[i]));
            EXPECT_EQ(spheresAndLinks(*s, c.version >= 2), spheresAndLinks(*live[i], c.version >= 2));
        }
    }
    // What each version takes: whole records against their sources.
    writeFrames(written, live, 1, o.keyframeSeconds);
    const std::size_t v1 = readFile(written).size();
    writeFrames(written, live, 2, o.keyframeSeconds);
    EXPECT_LT(readFile(written).size(), v1);
    std::remove(recorded.c_str());
    std::remove(written.c_str());
}

// Frames that cannot be applied say why and leave the state as it was:
// spoilt copies of a real keyframe of version 2, and frames written here.
TEST(Recording, MalformedFramesSayWhyAndChangeNothing) {
    World univers(0.0, 0.0, -9.81);
    testsupport::Scene scene = testsupport::buildDemoScene(univers);
    const auto first = snapshotOf(univers);
    ASSERT_TRUE(univers.step(1).ok());
    const auto second = snapshotOf(univers);
    Bytes keyframe, deltaV1;
    recording::encodeFrame(nullptr, *first, keyframe);
    recording::encodeFrame(first.get(), *second, deltaV1, 1);
    // The demo's keyframe: one plane, then the run of its two bodies.
    ASSERT_EQ(keyframe[recording::FRAME_HEADER_SIZE], recording::SECTION_PLANES);
    const std::size_t bodies = recording::FRAME_HEADER_SIZE + recording::RUN_HEADER_SIZE + ELEMENT_WIRE_SIZE;
    ASSERT_EQ(keyframe[bodies], recording::SECTION_BODIES);
    ASSERT_EQ(keyframe[bodies + 1], recording::FORM_LOOK);
    auto spoilt = [&](std::size_t at, std::uint8_t value) {
        Bytes b = keyframe;
        b[at] = value;
        return b;
    };
    Bytes nanRadius = keyframe;
    wire::putDouble(nanRadius.data() + bodies + recording::RUN_HEADER_SIZE + 56, std::nan(""));
    // A keyframe of one body given whole, and a delta with only its pose.
    auto header = [](std::uint32_t kind) {
        Bytes b(recording::FRAME_HEADER_SIZE, 0);
        b[0] = 'q';
        b[1] = 'f';
        b[2] = 2;
        b[3] = static_cast<std::uint8_t>(kind);
        wire::putU32(b.data() + 24, 1);  // one body
        wire::putU32(b.data() + 32, 1);  // one run
        return b;
    };
    auto run = [](Bytes b, std::uint8_t form, std::size_t itemBytes) {
        const std::size_t at = b.size();
        b.resize(at + recording::RUN_HEADER_SIZE + itemBytes, 0);
        b[at] = recording::SECTION_BODIES;
        b[at + 1] = form;
        wire::putU32(b.data() + at + 8, 1);
        return b;
    };
    const Bytes wholeBody = run(header(recording::FRAME_KEYFRAME), recording::FORM_RAW, 192);
    const Bytes poseOnly = run(header(recording::FRAME_DELTA), recording::FORM_POSE, 56);
    struct Case {
        const char* name;
        const Bytes* before;  // applied first, when not null
        Bytes frame;
        const char* says;
    } cases[] = {
        {"a newer version", nullptr, spoilt(2, 9), "newer than this program reads"},
        {"a version that never was", nullptr, spoilt(2, 1), "does not read"},
        {"an unknown kind", nullptr, spoilt(3, 7), "unknown kind"},
        {"an unknown form", nullptr, spoilt(bodies + 1, 3), "unknown form"},
        {"a pose in a keyframe", nullptr, spoilt(bodies + 1, recording::FORM_POSE), "not known before"},
        {"a radius that is not a number", nullptr, nanRadius, "not a number"},
        {"cut short", nullptr, Bytes(keyframe.begin(), keyframe.end() - 1), "past the end"},
        {"shorter than a header", nullptr, Bytes(keyframe.begin(), keyframe.begin() + 20), "shorter"},
        {"a delta of version 1 after a keyframe of version 2", &keyframe, deltaV1,
         "of version 1 after a keyframe of version 2"},
        {"a pose for a body given whole", &wholeBody, poseOnly, "came whole"},
        {"a delta with no keyframe", nullptr, poseOnly, "no keyframe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording::FrameState state;
        std::string why;
        if (c.before) {
            ASSERT_TRUE(recording::applyFrame(c.before->data(), c.before->size(), state, &why)) << why;
        }
        const recording::FrameState kept = state;
        EXPECT_FALSE(recording::applyFrame(c.frame.data(), c.frame.size(), state, &why));
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        for (int s = 0; s < recording::SECTION_COUNT; ++s) EXPECT_EQ(state.items[s], kept.items[s]);
        EXPECT_EQ(state.sources.size(), kept.sources.size());
        EXPECT_EQ(state.version, kept.version);
    }
    // Unspoilt, they apply.
    recording::FrameState state;
    std::string why;
    EXPECT_TRUE(recording::applyFrame(keyframe.data(), keyframe.size(), state, &why)) << why;
    EXPECT_TRUE(recording::applyFrame(wholeBody.data(), wholeBody.size(), state, &why)) << why;
}
