// quorel-serve as a process: its command line and exit statuses, serving a
// file, and loading it again when it changes (or keeping the old scene when
// the new version does not load).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "process.h"
#include "resources.h"
#include "temp_folder.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// Bounds the waits for the port line, messages, new scenes and exits; it is a limit for failure,
// not a delay in a passing run.
constexpr auto DEADLINE = 30s;

// A world of `n` boxes in a row on the ground, the k-th of edge 0.2 + 0.1 k.
std::string boxes(int n) {
    std::string models;
    // The height is half the edge, so the boxes start at rest on the ground: k = 2 has edge 0.4
    // and its centre at 0.2. Centres are 1 m apart, which keeps the one to three boxes of the
    // versions that load clear of each other.
    for (int k = 0; k < n; ++k) {
        const std::string edge = std::to_string(0.2 + 0.1 * k);
        models += "<model name=\"b" + std::to_string(k) + "\"><pose>" + std::to_string(k) + " 0 " +
                  std::to_string(0.1 + 0.05 * k) +
                  " 0 0 0</pose><link name=\"l\"><inertial><mass>1</mass></inertial>" +
                  "<collision name=\"c\"><geometry><box><size>" + edge + " " + edge + " " + edge +
                  "</size></box></geometry></collision></link></model>\n";
    }
    return "<?xml version=\"1.0\"?>\n<sdf version=\"1.9\">\n<world name=\"w\">\n<physics name=\"p\" "
           "type=\"ode\">"
           "<max_step_size>0.01</max_step_size></physics>\n<model name=\"ground\"><static>true</static><link "
           "name=\"l\"><collision name=\"c\"><geometry><plane><normal>0 0 "
           "1</normal></plane></geometry></collision>"
           "</link></model>\n" +
           models + "</world>\n</sdf>\n";
}

std::unique_ptr<ChildProcess> startServe(std::vector<std::string> args) {
    // An empty `args` runs the program with no arguments at all, as the missing FILE case needs.
    args.insert(args.begin(), QUOREL_SERVE_PATH);
    return ChildProcess::start(args);
}

// Starts quorel-serve on a free port of 127.0.0.1 and reads the port it
// prints; 0 when it did not print one.
std::uint16_t startServing(const std::string& file, std::unique_ptr<ChildProcess>& p,
                           std::vector<std::string> more = {}) {
    std::vector<std::string> args = {file, "--port", "0", "--bind", "127.0.0.1"};
    args.insert(args.end(), more.begin(), more.end());
    // `p` is set before the port is awaited, so when 0 is returned the caller can still print the
    // server's error output, or find `p` null if it did not start.
    p = startServe(args);
    if (!p) return 0;
    // Traces asked for with --debug may come before it.
    unsigned port = 0;
    // The newline put in front lets a port line at the very start be found like one after traces:
    // "port 41873\n" is found at 0 and read from 1. The closing newline is required because sscanf
    // would accept a number only partly read.
    const auto portLine = [&] {
        const std::string out = "\n" + p->output();
        const std::size_t at = out.find("\nport ");
        return at != std::string::npos && out.find('\n', at + 1) != std::string::npos &&
               std::sscanf(out.c_str() + at + 1, "port %u\n", &port) == 1;
    };
    if (!testsupport::waitUntil(portLine, DEADLINE)) return 0;
    return static_cast<std::uint16_t>(port);
}

int exitStatus(ChildProcess& p) {
    int status = 0;
    // A timeout gives -1 and a death by signal 128 plus its number, so neither can pass for the 0,
    // 1 or 2 the tests expect.
    if (!p.waitForExit(DEADLINE, &status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Boxes in the reply to the start-up camera.
std::size_t boxesServed(testsupport::ViewerPeer& peer) {
    testsupport::PeerReply reply;
    // A failed request gives the largest size_t rather than 0, so it cannot be taken for a scene
    // without boxes and equals no count awaited here.
    if (!peer.request(testsupport::startCameraRequest(), &reply)) return static_cast<std::size_t>(-1);
    return reply.ofType(TYPE_BOITE).size();
}

TEST(QuorelServe, UsageErrorsEndWithStatus2AndSayWhy) {
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{}, "quorel-serve: missing FILE\n"},
        {{"a.sdf", "b.sdf"}, "quorel-serve: unexpected operand b.sdf\n"},
        {{"a.sdf", "--port", "abc"}, "quorel-serve: --port abc: not a whole number from 0 to 65535\n"},
        {{"a.sdf", "--port", "70000"}, "quorel-serve: --port 70000: not a whole number from 0 to 65535\n"},
        {{"a.sdf", "--port"}, "quorel-serve: --port needs a value P\n"},
        {{"a.sdf", "--debug", "x"}, "quorel-serve: --debug x: not a whole number from 0 to 255\n"},
        {{"a.sdf", "--rate", "fast"}, "quorel-serve: --rate fast: not a number above 0 and at most 1e+06\n"},
        {{"a.sdf", "--bind", "everywhere"},
         "quorel-serve: --bind everywhere: not a dotted IPv4 address, nor a name of this machine\n"},
        {{"a.sdf", "--record", "x.mcap", "--frobnicate"}, "quorel-serve: unknown option --frobnicate\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The test creates none of the files named, and still the reason expected first is the
        // argument's: the command line is judged before FILE is opened.
        auto p = startServe(c.args);
        ASSERT_TRUE(p);
        EXPECT_EQ(exitStatus(*p), 2);
        const std::string err = p->errorOutput();
        // rfind from position 0 can match only at the start, so this asks that the output begin
        // with the reason; the usage text must follow on a line of its own.
        EXPECT_EQ(err.rfind(c.reason, 0), 0u) << err;
        EXPECT_NE(err.find("\nusage: quorel-serve FILE [--port P] [--bind ADDR] [--debug D] [--rate R]"),
                  std::string::npos)
            << err;
        EXPECT_EQ(p->output(), "");
    }
}

TEST(QuorelServe, HelpAndVersionPrintAndEndWithStatus0) {
    // No FILE is given here, which without --help or --version is a usage error with status 2.
    auto help = startServe({"--help"});
    ASSERT_TRUE(help);
    EXPECT_EQ(exitStatus(*help), 0);
    EXPECT_EQ(help->output().rfind("usage: quorel-serve FILE", 0), 0u);
    EXPECT_NE(help->output().find("--port P"), std::string::npos);
    auto version = startServe({"--version"});
    ASSERT_TRUE(version);
    EXPECT_EQ(exitStatus(*version), 0);
    EXPECT_EQ(version->output().rfind("quorel-serve ", 0), 0u);
}

TEST(QuorelServe, AFileThatDoesNotLoadEndsWithStatus2AndItsMessage) {
    testsupport::TempFolder folder;
    const std::string file = folder.write("bad.sdf", "<?xml version=\"1.0\"?>\n<html/>\n");
    auto p = startServe({file, "--port", "0", "--bind", "127.0.0.1"});
    ASSERT_TRUE(p);
    EXPECT_EQ(exitStatus(*p), 2);
    EXPECT_EQ(p->errorOutput(), "quorel-serve: " + file +
                                    ":2: root element <html> is neither <sdf> (SDF) nor <robot> (URDF)\n");
    EXPECT_EQ(p->output(), "");  // no "port N": nothing was served
}

TEST(QuorelServe, ServesTheFileOnTheFreePortItPrintsAndStopsWithStatus0OnEitherSignal) {
    testsupport::TempFolder folder;
    const std::string file = folder.write("two.sdf", boxes(2));
    // Each signal gets a server of its own on the same file, as the first one has ended by the
    // time the second is sent.
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        std::unique_ptr<ChildProcess> p;
        const std::uint16_t port = startServing(file, p);
        ASSERT_NE(port, 0) << (p ? p->errorOutput() : "");
        // The whole output is compared: without --debug, the port line is all that is printed, and
        // a run without trouble leaves the error output empty.
        EXPECT_EQ(p->output(), "port " + std::to_string(port) + "\n");
        testsupport::ViewerPeer peer(port);
        testsupport::PeerReply reply;
        ASSERT_TRUE(peer.request(testsupport::startCameraRequest(), &reply));
        EXPECT_EQ(reply.ofType(TYPE_PLAN).size(), 1u);
        EXPECT_EQ(reply.ofType(TYPE_BOITE).size(), 2u);
        p->signal(sig);
        EXPECT_EQ(exitStatus(*p), 0);
        EXPECT_EQ(p->errorOutput(), "");
    }
}

TEST(QuorelServe, APortThatCannotBeListenedOnEndsWithStatus1) {
    // This socket listens on a port the system picked and stays open until the server has exited,
    // so the server's own bind to that port must fail.
    const int held = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(held, 1), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));

    testsupport::TempFolder folder;
    // The file is a good one, leaving the port as the only reason to end. That gives status 1,
    // where a bad command line or file gives 2.
    auto p = startServe({folder.write("one.sdf", boxes(1)), "--port", port, "--bind", "127.0.0.1"});
    ASSERT_TRUE(p);
    EXPECT_EQ(exitStatus(*p), 1);
    EXPECT_EQ(p->errorOutput(),
              "quorel-serve: cannot listen on 127.0.0.1 port " + port + ": bind: Address already in use\n");
    close(held);
}

// --rate paces the simulation: the once-a-second figure of level 3 is about
// the factor asked, never near the file's 1 (a busy machine can only make it
// lower).
TEST(QuorelServe, RateSetsTheRealTimeFactorAimedAt) {
    testsupport::TempFolder folder;
    const std::string file = folder.write("one.sdf", boxes(1));
    std::unique_ptr<ChildProcess> p;
    // Level 3 is what prints the factor; its traces may come before the port line, which is why
    // startServing searches for that line.
    ASSERT_NE(startServing(file, p, {"--rate", "0.5", "--debug", "3"}), 0);
    ASSERT_TRUE(p->waitForOutput("real-time factor ", DEADLINE));
    const std::string out = p->output();
    // 17 is the length of "real-time factor ", so atof starts at the number. It returns 0 when no
    // number is there, which the check above 0 catches.
    const double factor = std::atof(out.c_str() + out.find("real-time factor ") + 17);
    EXPECT_GT(factor, 0);
    // 0.75 lies midway between the 0.5 asked for and the file's 1. No closer lower bound is set,
    // since load on the machine may slow the simulation.
    EXPECT_LT(factor, 0.75) << out;
    p->signal(SIGINT);
    EXPECT_EQ(exitStatus(*p), 0);
}

// Edits while serving: a connected viewer sees each version that loads, and
// the last good one stays through every version that does not.
TEST(QuorelServe, EditsAreServedToConnectedViewersAndBadOnesKeepTheOldScene) {
    testsupport::TempFolder folder;
    const std::string file = folder.write("scene.sdf", boxes(1));
    std::unique_ptr<ChildProcess> p;
    // 4K is 4096 bytes. A box's model takes a little over 200, so three boxes with the ground need
    // about 1000 and fit, while the twenty used below do not.
    const std::uint16_t port = startServing(file, p, {"--max-size", "4K"});
    ASSERT_NE(port, 0) << (p ? p->errorOutput() : "");
    testsupport::ViewerPeer peer(port);
    ASSERT_EQ(boxesServed(peer), 1u);

    // A new version renamed over the file, as editors save.
    folder.replace("scene.sdf", boxes(3));
    // The reload happens some time after the rename, so the same viewer asks again until the new
    // count arrives.
    EXPECT_TRUE(testsupport::waitUntil([&] { return boxesServed(peer) == 3; }, DEADLINE));

    struct Bad {
        const char* what;
        std::function<void()> edit;
        std::string message;
    } bad[] = {
        {"not XML", [&] { folder.replace("scene.sdf", "<sdf><world"); },
         file + ":1: not well-formed XML (XML_ERROR_PARSING_ELEMENT)\n"},
        {"half written: cut off in the middle of a model",
         [&] {
             const std::string whole = boxes(2);
             // The text is about 750 bytes long and its first box's model runs from about 300 to
             // 510, so half the length plus 40, about 413, cuts inside that model. write() puts it
             // in place, without a rename.
             folder.write("scene.sdf", whole.substr(0, whole.size() / 2 + 40));
         },
         file + ":"},
        {"a mesh",
         [&] {
             std::string text = boxes(2);
             const std::size_t at = text.find("<box>");
             // 6 is the length of "</box>", so the whole first box element gives way to the mesh.
             // The second box stays valid, yet the version must be refused as a whole.
             text.replace(at, text.find("</box>") + 6 - at, "<mesh><uri>m.dae</uri></mesh>");
             folder.replace("scene.sdf", text);
         },
         "m.dae: no file"},
        {"over the size limit", [&] { folder.replace("scene.sdf", boxes(20)); },
         "more than the limit of 4096 bytes"},
        {"removed", [&] { unlink(file.c_str()); }, file + ": removed; the scene goes on\n"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // Marks where this edit's messages begin, as the line about the previous scene comes again
        // with each version refused.
        const std::size_t before = p->errorOutput().size();
        b.edit();
        EXPECT_TRUE(p->waitForErrorOutput(b.message, DEADLINE, before)) << p->errorOutput().substr(before);
        // A removed file is no version to load, so its own message already says that the scene
        // goes on.
        if (std::string(b.what) != "removed") {
            EXPECT_TRUE(p->waitForErrorOutput(file + ": the previous scene goes on\n", DEADLINE, before));
        }
        // None of the bad versions holds three boxes, so this count can come only from the last
        // one that loaded.
        EXPECT_EQ(boxesServed(peer), 3u);
        EXPECT_TRUE(peer.connected());
    }

    // Back in place, written in place this time.
    folder.write("scene.sdf", boxes(2));
    EXPECT_TRUE(testsupport::waitUntil([&] { return boxesServed(peer) == 2; }, DEADLINE));
    EXPECT_TRUE(p->running());
    p->signal(SIGTERM);
    EXPECT_EQ(exitStatus(*p), 0);
}

}  // namespace
