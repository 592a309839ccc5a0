// quorel-relay as a process: its command line and exit statuses, serving
// what a quorel-serve --publish publishes record for record, and keeping
// the last picture, saying the source is lost, when that one is killed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "loopback_client.h"
#include "nats_server.h"
#include "process.h"
#include "resources.h"
#include "temp_folder.h"
#include "viewer_peer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// Upper bound for each single wait, not for a whole test. Waits end as soon as their condition
// holds, so a generous value costs time only when something fails.
constexpr auto DEADLINE = 30s;

// Three boxes above a ground plane.
const char* const WORLD = R"(<?xml version="1.0"?>
<sdf version="1.9"><world name="w">
<model name="ground"><static>true</static><link name="l"><collision name="c"><geometry><plane><normal>0 0 1</normal></plane></geometry></collision></link></model>
<model name="a"><pose>0 0 1 0 0 0</pose><link name="l"><inertial><mass>1</mass></inertial><collision name="c"><geometry><box><size>0.5 0.5 0.5</size></box></geometry></collision></link></model>
<model name="b"><pose>1 0 2 0 0 0</pose><link name="l"><inertial><mass>1</mass></inertial><collision name="c"><geometry><sphere><radius>0.3</radius></sphere></geometry></collision></link></model>
<model name="c"><pose>-1 0 3 0 0 0</pose><link name="l"><inertial><mass>1</mass></inertial><collision name="c"><geometry><box><size>0.2 0.4 0.6</size></box></geometry></collision></link></model>
</world></sdf>
)";

// Starts argv and reads the "LABEL N" line it prints; 0 when it does not.
std::uint16_t startAndReadPort(std::vector<std::string> argv, std::unique_ptr<ChildProcess>& p,
                               const std::string& label = "port") {
    // The process is handed back through p even when no port is read, so that the caller can still
    // print its error output.
    p = ChildProcess::start(argv);
    if (!p) return 0;
    unsigned port = 0;
    const auto portLine = [&] {
        // The newline put in front lets the label match on the very first line too, and ties it to
        // a line start: "web port 5" is not taken for "port 5".
        const std::string out = "\n" + p->output();
        const std::size_t at = out.find("\n" + label + " ");
        // The output may be read while the line is still being written. Without the wait for its
        // newline, "port 80" could be taken from a coming "port 8080". For "\nport 8080\n", at is
        // 0 and the scan starts 5 characters in, at " 8080".
        return at != std::string::npos && out.find('\n', at + 1) != std::string::npos &&
               std::sscanf(out.c_str() + at + 1 + label.size(), " %u\n", &port) == 1;
    };
    if (!testsupport::waitUntil(portLine, DEADLINE)) return 0;
    return static_cast<std::uint16_t>(port);
}

int exitStatus(ChildProcess& p) {
    int status = 0;
    // -1 stands for a process still running at the deadline, a value no exit status can have.
    if (!p.waitForExit(DEADLINE, &status)) return -1;
    // An end by signal is told apart from an exit: SIGKILL, 9, gives 137, and SIGTERM, 15, gives
    // 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::uint8_t> recordsOn(std::uint16_t port) {
    testsupport::ViewerPeer peer(port);
    testsupport::PeerReply reply;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. A failed
    // request therefore marks the test failed even when the caller polls and a later call
    // succeeds.
    EXPECT_TRUE(peer.request(testsupport::startCameraRequest(), &reply));
    return reply.records;
}

// Whether a browser client of the web endpoint on `port`, subscribed to the
// statistics, is sent `text` within the deadline.
bool statisticsSay(std::uint16_t port, const std::string& text) {
    const int fd = testsupport::connectLoopback(port);
    if (fd < 0) return false;
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Protocol: foxglove.sdk.v1\r\n\r\n";
    // A client's text frame, masked with a zero key.
    const std::string subscribe = R"({"op":"subscribe","subscriptions":[{"id":2,"channelId":2}]})";
    // 0x81 is a final text frame. The second byte carries the mask bit and the length, which fits
    // there only up to 125: the 59 bytes of this message give 0xBB. A longer subscription would
    // need the extended length form.
    std::string frame = {static_cast<char>(0x81), static_cast<char>(0x80 | subscribe.size())};
    frame += std::string(4, '\0') + subscribe;
    // From here on said means that nothing has failed yet. The loop ends with it true only once
    // the text was found.
    bool said = testsupport::sendAll(fd, request.data(), request.size());
    bool subscribed = false;
    std::string got;
    const auto end = std::chrono::steady_clock::now() + DEADLINE;
    // The search runs over all that was received so far, so a text split between two reads is
    // still found.
    while (said && got.find(text) == std::string::npos) {
        // The subscription once the handshake is answered.
        if (!subscribed && got.find("\r\n\r\n") != std::string::npos)
            subscribed = said = testsupport::sendAll(fd, frame.data(), frame.size());
        // Worked out anew on each pass, so that a server sending other data steadily cannot
        // stretch the wait beyond the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        char buf[65536];
        // A poll that times out or fails ends the loop, and the recv below is then skipped instead
        // of blocking.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) said = false;
        const ssize_t n = said ? recv(fd, buf, sizeof buf, 0) : 0;
        // Zero bytes mean that the server closed the connection, which counts as the text never
        // being sent.
        if (n <= 0) said = false;
        if (said) got.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return said;
}

TEST(RelayProcess, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--help"}, 0},
        {{"--version"}, 0},
        {{}, 2},
        {{"nats://127.0.0.1:4222"}, 2},
        {{"http://127.0.0.1:4222", "scene"}, 2},
        {{"nats://127.0.0.1:4222", "a.b"}, 2},
        {{"nats://127.0.0.1:4222", "scene", "--port", "x"}, 2},
        {{"nats://127.0.0.1:4222", "scene", "--nats-password-file", "/nonexistent"}, 2},
    };
    for (const Case& c : cases) {
        // The arguments of a case leave out the program itself, which must come first.
        std::vector<std::string> argv = {QUOREL_RELAY_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto p = ChildProcess::start(argv);
        ASSERT_TRUE(p);
        // The status is compared exactly, so a crash, reported as 128 or more, cannot pass for the
        // refusal status 2. The argument count helps to tell which case failed.
        EXPECT_EQ(exitStatus(*p), c.status) << argv.size() << " " << p->errorOutput();
    }
}

TEST(RelayProcess, ServesWhatQuorelServePublishesAndKeepsItWhenTheSourceIsKilled) {
    std::string error;
    auto nats = testsupport::NatsServer::start({}, error);
    ASSERT_TRUE(nats) << error;
    testsupport::TempFolder folder;
    const std::string file = folder.write("boxes.sdf", WORLD);
    ASSERT_FALSE(file.empty());

    // Paused, so that both serve one state.
    std::unique_ptr<ChildProcess> serve, relay;
    // Port 0 lets the system choose a free port, which is then read from the output, so that runs
    // side by side do not collide.
    const std::uint16_t direct = startAndReadPort(
        {QUOREL_SERVE_PATH, file, "--port", "0", "--bind", "127.0.0.1", "--paused", "--publish", nats->url()},
        serve);
    ASSERT_NE(direct, 0) << serve->errorOutput();
    // "boxes" is the stem of the world file's name and the name the relay looks for. The recording
    // goes to the temporary folder and is read back at the end.
    const std::uint16_t relayed =
        startAndReadPort({QUOREL_RELAY_PATH, nats->url(), "boxes", "--port", "0", "--bind", "127.0.0.1",
                          "--web", "0", "--record", folder.path() + "/relayed.mcap"},
                         relay);
    ASSERT_NE(relayed, 0) << relay->errorOutput();
    unsigned webPort = 0;
    // The web port has a line of its own, which may not have been printed yet when the first port
    // was read.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const std::string out = relay->output();
            const std::size_t at = out.find("web port ");
            return at != std::string::npos && out.find('\n', at) != std::string::npos &&
                   std::sscanf(out.c_str() + at, "web port %u", &webPort) == 1;
        },
        DEADLINE));

    // Read while the source still lives; it is the reference for the comparisons both before and
    // after the kill.
    const auto expected = recordsOn(direct);
    ASSERT_FALSE(expected.empty());
    // Polled, since the relay may be listening before the first state has reached it. The source
    // is paused, so the expected records do not move meanwhile.
    EXPECT_TRUE(testsupport::waitUntil([&] { return recordsOn(relayed) == expected; }, DEADLINE));

    // SIGKILL cannot be caught, so the source has no chance to announce its end: the relay has to
    // notice by itself.
    serve->signal(SIGKILL);
    // Waited for first, so that the comparison below is made with the loss already noticed.
    EXPECT_TRUE(relay->waitForErrorOutput("quorel-relay: source lost at ", DEADLINE)) << relay->errorOutput();
    EXPECT_EQ(recordsOn(relayed), expected);
    EXPECT_TRUE(statisticsSay(static_cast<std::uint16_t>(webPort), "\"source\":\"lost since "));

    relay->signal(SIGTERM);
    // 0 shows that the relay handled SIGTERM and returned normally; ended by the signal it would
    // be 143. Waiting for the exit also means that the recording is no longer being written when
    // it is read.
    EXPECT_EQ(exitStatus(*relay), 0);
    // What it relayed, recorded whole: quorel-replay reads it.
    auto info = ChildProcess::start({QUOREL_REPLAY_PATH, "--info", folder.path() + "/relayed.mcap"});
    ASSERT_TRUE(info);
    EXPECT_EQ(exitStatus(*info), 0) << info->errorOutput();
    EXPECT_NE(info->output().find("complete"), std::string::npos) << info->output();
}

TEST(RelayProcess, ServesWhatQuorelReplayPublishes) {
    std::string error;
    auto nats = testsupport::NatsServer::start({}, error);
    ASSERT_TRUE(nats) << error;
    testsupport::TempFolder folder;
    const std::string file = folder.write("boxes.sdf", WORLD);
    const std::string recording = folder.path() + "/run.mcap";

    // Declared after the NATS server and the folder, so these process handles are released before
    // either of them.
    std::unique_ptr<ChildProcess> serve, replay, relay;
    ASSERT_NE(
        startAndReadPort(
            {QUOREL_SERVE_PATH, file, "--port", "0", "--bind", "127.0.0.1", "--record", recording}, serve),
        0);
    serve->signal(SIGTERM);
    // The recording may be opened only once its writer has exited.
    ASSERT_EQ(exitStatus(*serve), 0);

    // Paused at its first frame, published as "run", the file's stem.
    const std::uint16_t direct = startAndReadPort({QUOREL_REPLAY_PATH, recording, "--port", "0", "--bind",
                                                   "127.0.0.1", "--paused", "--publish", nats->url()},
                                                  replay);
    ASSERT_NE(direct, 0) << replay->errorOutput();
    const std::uint16_t relayed = startAndReadPort(
        {QUOREL_RELAY_PATH, nats->url(), "run", "--port", "0", "--bind", "127.0.0.1"}, relay);
    ASSERT_NE(relayed, 0) << relay->errorOutput();
    const auto expected = recordsOn(direct);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(testsupport::waitUntil([&] { return recordsOn(relayed) == expected; }, DEADLINE));
}

}  // namespace
