// Recording a universe and replaying the file: the replay serves the very
// replies the live universe served at the same steps; bounds, a full disk,
// a writer that falls behind; files that cannot be replayed and files that
// can be in part.
#include <gtest/gtest.h>
#include <quorel/quorel.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resources.h"
#include "scenes.h"
#include "snapshot/snapshot.h"
#include "snapshot/snapshot_channel.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/quorel-recording-test-" + std::to_string(::getpid()) + "-" +
           name;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
    Server served(replay.channel(), localOptions());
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
    Server served(replay.channel(), localOptions());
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
    Server served(replay.channel(), localOptions());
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
    auto length = [&](std::size_t i) {
        std::uint64_t x = 0;
        for (int k = 0; k < 8; ++k) x |= static_cast<std::uint64_t>(file[i + 1 + k]) << (8 * k);
        return static_cast<std::size_t>(x);
    };
    while (at < file.size() && !(file[at] == 0x06 && ++chunks == 3)) at += 9 + length(at);
    ASSERT_EQ(chunks, 3u);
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
         replace(std::string("version\x01\x00\x00\x00"
                             "1",
                             12),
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
        last = univers.snapshot();
        ASSERT_TRUE(recorder.stop());
        st = recorder.status();
    }
    EXPECT_EQ(st.frames + st.coalesced, 151u);
    Replay replay(path);
    ASSERT_TRUE(replay.ok());
    EXPECT_EQ(replay.info().frames, st.frames);
    ASSERT_TRUE(replay.seek(1e9));
    EXPECT_EQ(replay.steps(), 150u);
    EXPECT_EQ(allRecords(*replay.channel()->latest()), allRecords(*last));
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
