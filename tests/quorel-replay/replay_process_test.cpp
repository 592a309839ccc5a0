// quorel-replay as a process, on recordings that quorel-serve --record
// made: its command line and exit statuses, --info, files it cannot replay,
// files it replays in part, and serving a recording to a viewer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "process.h"
#include "resources.h"
#include "temp_folder.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// The longest a single wait may take, not a pause: waits return as soon as their condition holds.
constexpr auto DEADLINE = 30s;

// Two boxes falling on the ground.
const char* const SCENE =
    "<?xml version=\"1.0\"?>\n<sdf version=\"1.9\"><world name=\"w\">"
    "<physics name=\"p\" type=\"ode\"><max_step_size>0.01</max_step_size></physics>"
    "<model name=\"ground\"><static>true</static><link name=\"l\"><collision name=\"c\"><geometry><plane>"
    "<normal>0 0 1</normal></plane></geometry></collision></link></model>"
    "<model name=\"a\"><pose>0 0 1 0 0 0</pose><link name=\"l\"><inertial><mass>1</mass></inertial>"
    "<collision name=\"c\"><geometry><box><size>0.4 0.4 "
    "0.4</size></box></geometry></collision></link></model>"
    "<model name=\"b\"><pose>0.6 0 2 0 0 0</pose><link name=\"l\"><inertial><mass>1</mass></inertial>"
    "<collision name=\"c\"><geometry><box><size>0.3 0.3 "
    "0.3</size></box></geometry></collision></link></model>"
    "</world></sdf>\n";

// Gives -1 when the process outlives the deadline and 128 plus the signal number when a signal
// killed it, for example 143 for SIGTERM. A process that dies of the signal instead of handling it
// therefore never passes for status 0.
int exitStatus(ChildProcess& p) {
    int status = 0;
    if (!p.waitForExit(DEADLINE, &status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::unique_ptr<ChildProcess> run(const char* program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return ChildProcess::start(args);
}

// Reads "port N" from a program started with --port 0.
std::uint16_t portOf(ChildProcess& p) {
    // Waiting for the newline keeps sscanf from reading half a number. The port line must be the
    // first output. 0 means failure, as no listening port has that number. recordScene calls this
    // twice, which relies on output() still holding that first line.
    if (!p.waitForOutput("\n", DEADLINE)) return 0;
    unsigned port = 0;
    if (std::sscanf(p.output().c_str(), "port %u\n", &port) != 1) return 0;
    return static_cast<std::uint16_t>(port);
}

// quorel-serve records the scene for about `seconds` wall seconds, then is
// stopped by `sig`; returns its exit status.
int recordScene(const std::string& scene, const std::string& recording, double seconds, int sig = SIGINT) {
    auto p = run(QUOREL_SERVE_PATH, {scene, "--port", "0", "--bind", "127.0.0.1", "--record", recording});
    if (!p || portOf(*p) == 0) return -1;
    // Wait on what a viewer sees: the upper box has fallen for `seconds`.
    testsupport::ViewerPeer peer(portOf(*p));
    // The steady clock keeps the length right if the system time is changed meanwhile. Replies are
    // not looked at; the requests only fill the time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) peer.request(testsupport::startCameraRequest());
    // The recording may be read once this returns, since the process that writes it has then
    // ended.
    p->signal(sig);
    return exitStatus(*p);
}

class ReplayProcess : public ::testing::Test {
  protected:
    // Runs before each test of the fixture, so each gets its own recording and pays about 1.5
    // seconds for it. A failed assertion here keeps the test body from running. The
    // InfoTellsWhatTheRecordingHolds test looks for the name two.sdf among the attachments, so the
    // two must change together.
    void SetUp() override {
        scene_ = folder_.write("two.sdf", SCENE);
        recording_ = folder_.file("two.mcap");
        ASSERT_EQ(recordScene(scene_, recording_, 1.5), 0);
    }
    testsupport::TempFolder folder_;
    std::string scene_, recording_;
};

TEST(QuorelReplay, UsageErrorsEndWithStatus2AndSayWhy) {
    struct Case {
        std::vector<std::string> args;
        // Matched as a prefix of the error output, which is why the --loop=yes case can give just
        // the start of its message. No test creates a.mcap: the option must be refused before the
        // missing file is noticed.
        std::string reason;
    } cases[] = {
        {{}, "quorel-replay: missing FILE.mcap\n"},
        {{"a.mcap", "b.mcap"}, "quorel-replay: unexpected operand b.mcap\n"},
        {{"a.mcap", "--port", "x"}, "quorel-replay: --port x: not a whole number from 0 to 65535\n"},
        {{"a.mcap", "--speed", "0"}, "quorel-replay: --speed 0: not a number from 0.001 to 1000\n"},
        {{"a.mcap", "--from", "-1"}, "quorel-replay: --from -1: not a number from 0 to 1e+12\n"},
        {{"a.mcap", "--bind", "anywhere"},
         "quorel-replay: --bind anywhere: not a dotted IPv4 address, nor a name of this machine\n"},
        {{"a.mcap", "--loop=yes"}, "quorel-replay: --loop"},
        {{"a.mcap", "--rate", "2"}, "quorel-replay: unknown option --rate\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        auto p = run(QUOREL_REPLAY_PATH, c.args);
        ASSERT_TRUE(p);
        EXPECT_EQ(exitStatus(*p), 2);
        // rfind with position 0 matches only at the start, so this is a "starts with" test; the
        // usage text may follow anywhere.
        EXPECT_EQ(p->errorOutput().rfind(c.reason, 0), 0u) << p->errorOutput();
        EXPECT_NE(
            p->errorOutput().find("usage: quorel-replay FILE.mcap [--port P] [--bind ADDR] [--speed S]"),
            std::string::npos);
    }
}

TEST(QuorelReplay, HelpAndVersion) {
    auto help = run(QUOREL_REPLAY_PATH, {"--help"});
    EXPECT_EQ(exitStatus(*help), 0);
    EXPECT_EQ(help->output().rfind("usage: quorel-replay FILE.mcap", 0), 0u);
    auto version = run(QUOREL_REPLAY_PATH, {"--version"});
    EXPECT_EQ(exitStatus(*version), 0);
    EXPECT_EQ(version->output().rfind("quorel-replay ", 0), 0u);
}

TEST(QuorelReplay, FilesThatCannotBeReplayedEndWithStatus2AndTheirReason) {
    testsupport::TempFolder folder;
    struct Case {
        const char* name;
        // A std::string, since the foreign file contains zero bytes: it is built with an explicit
        // length of 25, where a plain C string would end at the first zero.
        std::string content;
        const char* says;
    } cases[] = {
        {"text.mcap", "not a recording\n", "is not an MCAP file"},
        {"empty.mcap", "", "is not an MCAP file"},
        {"foreign.mcap", std::string("\x89MCAP0\r\n\x01\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 25),
         "has no channel of quorel frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.write(c.name, c.content);
        // Playing and --info must refuse a file with the same words and status.
        for (bool info : {false, true}) {
            auto p = info ? run(QUOREL_REPLAY_PATH, {"--info", file})
                          : run(QUOREL_REPLAY_PATH, {file, "--port", "0", "--bind", "127.0.0.1"});
            EXPECT_EQ(exitStatus(*p), 2);
            EXPECT_EQ(p->errorOutput().rfind("quorel-replay: " + file + " " + c.says, 0), 0u)
                << p->errorOutput();
            // No port line either: the file is refused before a port is announced.
            EXPECT_EQ(p->output(), "");
        }
    }
    auto missing = run(QUOREL_REPLAY_PATH, {folder.file("none.mcap")});
    EXPECT_EQ(exitStatus(*missing), 2);
    EXPECT_NE(missing->errorOutput().find("cannot open"), std::string::npos);
}

TEST_F(ReplayProcess, InfoTellsWhatTheRecordingHolds) {
    auto p = run(QUOREL_REPLAY_PATH, {"--info", recording_});
    ASSERT_EQ(exitStatus(*p), 0) << p->errorOutput();
    const std::string out = p->output();
    // The element counts follow from SCENE: the static ground is the plane, models a and b are the
    // bodies, and there are no joints.
    for (const char* line : {"complete)", "duration: ", "keyframes", "elements: 1 planes, 2 bodies, 0 hinges",
                             "/quorel/frames (quorel-frame): ", "/quorel/scene (json): ",
                             "attachment: two.sdf", "metadata: program = quorel-serve"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(ReplayProcess, ServesTheRecordingAndStopsWithStatus0OnEitherSignal) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        auto p = run(QUOREL_REPLAY_PATH, {recording_, "--port", "0", "--bind", "127.0.0.1", "--speed", "4"});
        const std::uint16_t port = portOf(*p);
        // Has to stop the test here, as without a port there is nothing for the peer to connect
        // to.
        ASSERT_NE(port, 0) << p->errorOutput();
        testsupport::ViewerPeer peer(port);
        testsupport::PeerReply reply;
        ASSERT_TRUE(peer.request(testsupport::startCameraRequest(), &reply));
        EXPECT_EQ(reply.ofType(TYPE_PLAN).size(), 1u);
        EXPECT_EQ(reply.ofType(TYPE_BOITE).size(), 2u);
        // The upper box falls as it fell: its height goes down.
        const double before = reply.ofType(TYPE_BOITE)[1].position[2];
        // Box b starts at height 2 and comes to rest near 0.15, a fall of roughly 0.6 simulated
        // seconds, so the 1.5 seconds recorded cover it. Index 1 relies on boxes being listed in
        // the order of the scene, a before b. The size is checked before indexing because a failed
        // or short reply must count as "not yet".
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                testsupport::PeerReply r;
                return peer.request(testsupport::startCameraRequest(), &r) &&
                       r.ofType(TYPE_BOITE).size() == 2 && r.ofType(TYPE_BOITE)[1].position[2] < before - 0.2;
            },
            DEADLINE));
        // Sent while the peer is still connected, so an open viewer must not hold up the exit or
        // change its status.
        p->signal(sig);
        EXPECT_EQ(exitStatus(*p), 0);
        EXPECT_EQ(p->errorOutput(), "");
    }
}

TEST_F(ReplayProcess, ACutRecordingIsServedWithALineSayingWhatIsMissing) {
    std::string whole = testsupport::readFile(recording_);
    ASSERT_GT(whole.size(), 1000u);
    // The last 100 bytes include the MCAP footer record and closing magic, 37 bytes together, so
    // the reader finds no proper end. The size check above keeps the subtraction from wrapping
    // around.
    const std::string cut = folder_.write("cut.mcap", whole.substr(0, whole.size() - 100));
    auto p = run(QUOREL_REPLAY_PATH, {cut, "--port", "0", "--bind", "127.0.0.1"});
    const std::uint16_t port = portOf(*p);
    ASSERT_NE(port, 0) << p->errorOutput();
    // Read without waiting, so the warning must be written before the port line that portOf waited
    // for.
    EXPECT_NE(p->errorOutput().find("quorel-replay: " + cut + ": the file is cut off at byte"),
              std::string::npos)
        << p->errorOutput();
    testsupport::ViewerPeer peer(port);
    testsupport::PeerReply reply;
    ASSERT_TRUE(peer.request(testsupport::startCameraRequest(), &reply));
    EXPECT_EQ(reply.ofType(TYPE_BOITE).size(), 2u);
    p->signal(SIGTERM);
    // A missing tail is reported but is not a failure: the status stays 0, unlike the 2 given for
    // files that cannot be replayed at all.
    EXPECT_EQ(exitStatus(*p), 0);
}

// SIGTERM stops quorel-serve's recording as cleanly as SIGINT: the file is
// whole, read to its footer.
TEST(QuorelServeRecord, EitherSignalLeavesAWholeRecording) {
    testsupport::TempFolder folder;
    const std::string scene = folder.write("two.sdf", SCENE);
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        // The same name is used for both signals, so the second pass also records over an existing
        // file.
        const std::string recording = folder.file("rec.mcap");
        ASSERT_EQ(recordScene(scene, recording, 0.3, sig), 0);
        auto info = run(QUOREL_REPLAY_PATH, {"--info", recording});
        ASSERT_EQ(exitStatus(*info), 0) << info->errorOutput();
        EXPECT_NE(info->output().find("complete)"), std::string::npos) << info->output();
    }
}

TEST(QuorelServeRecord, ABoundStopsTheRecordingWithAMessageAndServingGoesOn) {
    testsupport::TempFolder folder;
    const std::string scene = folder.write("two.sdf", SCENE);
    const std::string recording = folder.file("bounded.mcap");
    auto p = run(QUOREL_SERVE_PATH, {scene, "--port", "0", "--bind", "127.0.0.1", "--record", recording,
                                     "--record-max-seconds", "0.2"});
    const std::uint16_t port = portOf(*p);
    ASSERT_NE(port, 0) << p->errorOutput();
    // Waiting for the message first matters: a reply received earlier would only show that serving
    // works while recording.
    EXPECT_TRUE(
        p->waitForErrorOutput("quorel-serve: recording stopped: the recording reached its bound", DEADLINE))
        << p->errorOutput();
    testsupport::ViewerPeer peer(port);
    EXPECT_TRUE(peer.request(testsupport::startCameraRequest()));
    p->signal(SIGINT);
    EXPECT_EQ(exitStatus(*p), 0);
    auto info = run(QUOREL_REPLAY_PATH, {"--info", recording});
    ASSERT_EQ(exitStatus(*info), 0);
    // Reaching the bound must close the file properly too, so --info finds it as whole as one
    // ended by a signal.
    EXPECT_NE(info->output().find("complete)"), std::string::npos);
}

}  // namespace
