// demo-server as a process: silent, serving its scene on port 1500, its debug
// argument, a second instance, and no CPU used while nothing happens.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "process.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr std::uint16_t DEMO_PORT = 1500;
constexpr auto DEADLINE = 20s;

std::unique_ptr<ChildProcess> startServer(std::vector<std::string> args = {}) {
    args.insert(args.begin(), DEMO_SERVER_PATH);
    return ChildProcess::start(args);
}

// Inode of the socket listening on TCP `port` of IPv4, 0 when none.
unsigned long listeningInode(std::uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // header
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const bool listening = state == "0A";
        if (listening && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) return inode;
    }
    return 0;
}

// Whether process pid holds the socket listening on `port`.
bool holdsListener(pid_t pid, std::uint16_t port) {
    const unsigned long inode = listeningInode(port);
    if (!inode) return false;
    const std::string target = "socket:[" + std::to_string(inode) + "]";
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 64; ++fd) {
        char link[64] = {0};
        const ssize_t n = readlink((dir + std::to_string(fd)).c_str(), link, sizeof link - 1);
        if (n > 0 && target == link) return true;
    }
    return false;
}

// Starts demo-server and waits until it is the one listening on its port.
// Other programs on this machine may hold the port for a while: then waits
// for them to let it go and starts again.
std::unique_ptr<ChildProcess> startServing(std::vector<std::string> args = {}) {
    const auto deadline = std::chrono::steady_clock::now() + 3 * DEADLINE;
    while (std::chrono::steady_clock::now() < deadline) {
        while (listeningInode(DEMO_PORT) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        auto p = startServer(args);
        if (!p) break;
        while (p->running() && !holdsListener(p->pid(), DEMO_PORT) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        if (p->running() && holdsListener(p->pid(), DEMO_PORT)) return p;
    }
    ADD_FAILURE() << "demo-server could not take port " << DEMO_PORT;
    return nullptr;
}

// Ends the process and returns all it wrote on standard output.
std::string stopAndCollect(ChildProcess& p) {
    p.signal(SIGTERM);
    EXPECT_TRUE(p.waitForExit(DEADLINE));
    return p.output();
}

// Asks for a few replies as a viewer would.
void askAsAViewer(int times) {
    testsupport::ViewerPeer viewer(DEMO_PORT);
    for (int i = 0; i < times; ++i) ASSERT_TRUE(viewer.request(testsupport::startCameraRequest()));
}

// User plus system CPU time of a process, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    // After the command name: state is field 3, utime field 14, stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

TEST(DemoServer, PrintsNothingAndServesTheHingedCubesOnItsPort) {
    auto p = startServing();
    ASSERT_TRUE(p);
    testsupport::ViewerPeer viewer(DEMO_PORT);
    testsupport::PeerReply r;
    ASSERT_TRUE(viewer.request(testsupport::startCameraRequest(), &r));
    ASSERT_EQ(r.count, 4);
    EXPECT_EQ(r.elements[0].type, TYPE_PLAN);
    EXPECT_EQ(r.elements[1].type, TYPE_BOITE);
    EXPECT_EQ(r.elements[2].type, TYPE_BOITE);
    EXPECT_EQ(r.elements[3].type, TYPE_CHARNIERE);
    EXPECT_DOUBLE_EQ(r.elements[1].param[0], 0.4f);
    EXPECT_TRUE(p->running());
    EXPECT_EQ(stopAndCollect(*p), "");
    EXPECT_EQ(p->errorOutput(), "");
}

TEST(DemoServer, DebugArgumentChoosesTheTracesWritten) {
    struct Case {
        std::vector<std::string> args;
        const char* awaited;  // appears once the scene is served
        std::vector<const char*> absent;
    } cases[] = {
        {{"abc"}, nullptr, {"Debug"}},
        {{"abc", "5"}, nullptr, {"Debug"}},
        {{"1"}, nullptr, {"Debug"}},
        {{"2"}, "connected", {"steps/s", "serving on"}},
        {{"3"}, "steps/s", {"serving on", "request from"}},
        {{"3", "abc"}, "steps/s", {"serving on", "request from"}},
        {{"260"}, "serving on", {"request from"}},
        {{"-1"}, "request from", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("demo-server " + c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        auto p = startServing(c.args);
        ASSERT_TRUE(p);
        askAsAViewer(3);
        if (c.awaited) {
            EXPECT_TRUE(p->waitForOutput(c.awaited, DEADLINE));
        }
        const std::string out = stopAndCollect(*p);
        for (const char* text : c.absent)
            EXPECT_EQ(out.find(text), std::string::npos) << text << " in:\n" << out;
        if (c.awaited) {
            EXPECT_EQ(out.rfind("Debug : ", 0), 0u) << "traces start with their prefix";
        }
    }
}

TEST(DemoServer, SecondInstanceEndsWithStatusOne) {
    auto first = startServing();
    ASSERT_TRUE(first);
    struct Case {
        std::vector<std::string> args;
        bool traced;
    } cases[] = {{{}, false}, {{"1"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.traced ? "at level 1" : "at level 0");
        auto second = startServer(c.args);
        ASSERT_TRUE(second);
        int status = 0;
        ASSERT_TRUE(second->waitForExit(DEADLINE, &status));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        if (c.traced) {
            EXPECT_NE(second->output().find("Debug : "), std::string::npos);
            EXPECT_NE(second->output().find("1500"), std::string::npos) << second->output();
        } else {
            EXPECT_EQ(second->output(), "");
        }
        EXPECT_EQ(second->errorOutput(), "");
    }
    askAsAViewer(1);  // the first one still serves
}

TEST(DemoServer, IdleServerUsesAlmostNoCpu) {
    // Level 3 writes a line of statistics every second: the clock of this test.
    auto p = startServing({"3"});
    ASSERT_TRUE(p);
    const auto nextLine = [&] { return p->waitForOutputBytes(p->output().size() + 1, DEADLINE); };
    ASSERT_TRUE(p->waitForOutput("steps/s", DEADLINE));
    ASSERT_TRUE(nextLine());  // the cubes have settled by now
    const long before = cpuTicks(p->pid());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(nextLine());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = double(cpuTicks(p->pid()) - before) / sysconf(_SC_CLK_TCK);
    EXPECT_LT(cpu, 0.25 * seconds) << cpu << " s of CPU in " << seconds << " s";
}

}  // namespace
