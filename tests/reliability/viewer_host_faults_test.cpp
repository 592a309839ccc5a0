// The real viewer against what a server host can do to it beyond the
// protocol's own faults: stream a reply without end behind a huge count (the
// viewer held to a limit of its address space, as a machine short of memory
// would hold it), or vanish from the network altogether (the server in
// a network namespace of its own, joined to the viewer's by a veth pair whose
// link is taken down). Plain build only: the sanitizers reserve more address
// space than the limit, and the namespaces need root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "replies.h"
#include "scripted_server.h"
#include "viewer_run.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::Rgb;
using testsupport::ScriptedServer;
using testsupport::ViewerRun;

constexpr auto GENEROUS = 60s;
// Colours of the boxes the scripted servers fill the window's centre with.
constexpr Rgb RED = {255, 0, 0}, GREEN = {0, 255, 0}, BLUE = {0, 0, 255};
using testsupport::centreBox;

// The first of the paths that is an executable file, or "".
std::string program(std::initializer_list<const char*> paths) {
    for (const char* p : paths)
        if (::access(p, X_OK) == 0) return p;
    return "";
}

// Runs a command to its end; whether it ended with status 0.
bool run(const std::vector<std::string>& command) {
    auto p = ChildProcess::start(command);
    int status = 0;
    return p && p->waitForExit(30s, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Room left in the viewer's address space beyond what it holds once it shows
// its first scene (its GL driver reserves much of that, more with more
// cores): a few times what a list of a million records needs, far below what
// an endless reply would take.
constexpr long long ADDRESS_SPACE_ROOM = 2LL << 30;  // 2 GiB

// The address space process pid holds, in bytes; 0 when unknown.
long long addressSpace(pid_t pid) {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (status == nullptr) return 0;
    char line[256];
    long long kilobytes = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmSize: %lld kB", &kilobytes) == 1) break;
    std::fclose(status);
    return kilobytes * 1024;
}

TEST(ViewerUnderAMemoryLimit, EndlessReplyBehindAHugeCountIsALostConnectionAndTheListStays) {
    const std::string prlimit = program({"/usr/bin/prlimit", "/bin/prlimit"});
    ASSERT_FALSE(prlimit.empty()) << "prlimit (util-linux) is needed";
    auto server = ScriptedServer::start();
    ASSERT_TRUE(server);
    ScriptedServer::Reply red;
    red.bytes = testsupport::replyBytes({centreBox(255, 0, 0)});
    server->setDefaultReply(red);
    auto viewer = ViewerRun::connected(server->port());
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(viewer->waitForCentre(RED, GENEROUS)) << viewer->output();
    const long long held = addressSpace(viewer->pid());
    ASSERT_GT(held, 0);
    const std::string limit = std::to_string(held + ADDRESS_SPACE_ROOM);
    ASSERT_TRUE(run({prlimit, "--pid", std::to_string(viewer->pid()), "--as=" + limit + ":" + limit}));

    // A count of 2^31 - 1, then green boxes without end.
    ScriptedServer::Reply endless;
    endless.bytes = testsupport::replyBytes(std::vector<element_s>(64, centreBox(0, 255, 0)));
    encodeCount(std::numeric_limits<std::int32_t>::max(), endless.bytes.data());
    endless.endless = true;
    server->queueReply(endless);

    EXPECT_TRUE(viewer->waitForPrinted("Connexion perdue\n", 1, GENEROUS)) << viewer->output();
    EXPECT_TRUE(viewer->waitForPrinted("Connect\xe9\n", 2, GENEROUS)) << viewer->output();
    EXPECT_TRUE(viewer->waitForRedraws(2, GENEROUS)) << viewer->output();
    EXPECT_TRUE(viewer->waitForCentre(RED, GENEROUS));
    EXPECT_TRUE(viewer->running()) << viewer->output();
}

// Two network namespaces made for one test, joined by a veth pair with an
// address at each end, and removed with the object, even when the test
// fails. Only addresses inside the two namespaces are used.
class Partition {
  public:
    static constexpr const char* SERVER_ADDRESS = "10.213.7.1";
    static constexpr const char* VIEWER_ADDRESS = "10.213.7.2";

    // Null when the namespaces cannot be made here; *why then says why.
    static std::unique_ptr<Partition> make(std::string* why) {
        std::unique_ptr<Partition> p(new Partition());
        p->ip_ = program({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
        if (p->ip_.empty()) {
            *why = "ip (iproute2) is not installed";
            return nullptr;
        }
        p->removeLeftovers();
        const std::string id = std::to_string(::getpid());
        p->server_ = "qv-s-" + id;
        p->viewer_ = "qv-v-" + id;
        p->serverLink_ = "qvs" + id;
        p->viewerLink_ = "qvv" + id;
        const bool made = p->ip({"netns", "add", p->server_}) && p->ip({"netns", "add", p->viewer_}) &&
                          p->ip({"-n", p->server_, "link", "add", p->serverLink_, "type", "veth", "peer",
                                 "name", p->viewerLink_, "netns", p->viewer_}) &&
                          p->ip({"-n", p->server_, "addr", "add", std::string(SERVER_ADDRESS) + "/30", "dev",
                                 p->serverLink_}) &&
                          p->ip({"-n", p->viewer_, "addr", "add", std::string(VIEWER_ADDRESS) + "/30", "dev",
                                 p->viewerLink_}) &&
                          p->ip({"-n", p->server_, "link", "set", "lo", "up"}) &&
                          p->ip({"-n", p->viewer_, "link", "set", "lo", "up"}) && p->setLink(true) &&
                          p->ip({"-n", p->viewer_, "link", "set", p->viewerLink_, "up"});
        if (!made) {
            *why = "ip netns could not make two namespaces joined by a veth pair";
            return nullptr;
        }
        return p;
    }

    // Removes both namespaces (their links go with them).
    ~Partition() {
        if (!viewer_.empty()) ip({"netns", "del", viewer_});
        if (!server_.empty()) ip({"netns", "del", server_});
    }

    // command, run inside the server's or the viewer's namespace.
    std::vector<std::string> inServer(const std::vector<std::string>& command) const {
        return in(server_, command);
    }
    std::vector<std::string> inViewer() const { return in(viewer_, {}); }

    // Takes the server's end of the link up or down.
    bool setLink(bool up) { return ip({"-n", server_, "link", "set", serverLink_, up ? "up" : "down"}); }

  private:
    Partition() = default;

    // Removes the namespaces of runs of this test that were killed before
    // they could remove their own (their process is gone).
    void removeLeftovers() const {
        auto list = ChildProcess::start({ip_, "netns", "list"});
        if (!list || !list->waitForExit(30s)) return;
        const std::string names = list->output();
        for (std::size_t at = 0; (at = names.find("qv-", at)) != std::string::npos; ++at) {
            if (at > 0 && names[at - 1] != '\n') continue;
            const std::string name = names.substr(at, names.find_first_of(" \n", at) - at);
            const std::string pid = name.substr(name.rfind('-') + 1);
            if (name.size() > 5 && (name[3] == 's' || name[3] == 'v') && name[4] == '-' &&
                ::access(("/proc/" + pid).c_str(), F_OK) != 0)
                ip({"netns", "del", name});
        }
    }
    bool ip(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), ip_);
        return run(arguments);
    }
    std::vector<std::string> in(const std::string& ns, const std::vector<std::string>& command) const {
        std::vector<std::string> all = {ip_, "netns", "exec", ns};
        all.insert(all.end(), command.begin(), command.end());
        return all;
    }

    std::string ip_, server_, viewer_, serverLink_, viewerLink_;
};

constexpr const char* PORT = "1500";

// How long the viewer may take to notice a host that has vanished: its
// keepalive and user timeout give up after about 20 s.
constexpr auto DEAD_HOST_BOUND = 45s;
// Longer than a vanished host takes to be noticed (20 s of silence, with
// probes out, ends a connection).
constexpr auto STALL_WATCH = 25s;
TEST(ViewerAndStalledServer, KeepsTheConnectionOfAServerThatIsAliveButSaysNothing) {
    // Longer than the viewer takes to give up on a vanished host: a live
    // server's system answers the viewer's keepalive probes.
    auto server = ScriptedServer::start();
    ASSERT_TRUE(server);
    ScriptedServer::Reply red;
    red.bytes = testsupport::replyBytes({centreBox(255, 0, 0)});
    server->setDefaultReply(red);
    auto viewer = ViewerRun::connected(server->port());
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(viewer->waitForCentre(RED, GENEROUS)) << viewer->output();
    ScriptedServer::Reply stall;
    stall.stall = true;
    server->queueReply(stall);
    ASSERT_TRUE(server->waitForStall(GENEROUS));
    const auto until = std::chrono::steady_clock::now() + STALL_WATCH;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(viewer->printed("Connexion perdue\n"), 0) << viewer->output();
        std::this_thread::sleep_for(500ms);
    }
    ScriptedServer::Reply green;
    green.bytes = testsupport::replyBytes({centreBox(0, 255, 0)});
    server->setDefaultReply(green);
    server->release();
    EXPECT_TRUE(viewer->waitForCentre(GREEN, GENEROUS)) << "the stalled reply arrives on the same connection";
    EXPECT_EQ(server->connectionCount(), 1u);
}

TEST(ViewerAndVanishedHost, NoticesTheLossThenReconnectsToTheNewServerAndShowsItsScene) {
    if (::geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root; skipped";
    std::string why;
    auto net = Partition::make(&why);
    if (!net) GTEST_SKIP() << why << "; skipped";

    auto first = ChildProcess::start(
        net->inServer({SCRIPTED_SERVER_PROGRAM, PORT, "255", "0", "0", Partition::SERVER_ADDRESS}));
    ASSERT_TRUE(first && first->waitForOutput(std::string("port ") + PORT + "\n", GENEROUS));
    auto viewer = ViewerRun::connected(static_cast<std::uint16_t>(std::stoi(PORT)), net->inViewer(),
                                       Partition::SERVER_ADDRESS);
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(viewer->waitForCentre(RED, GENEROUS)) << viewer->output();

    // The host vanishes: its link goes down, then its server is killed, and
    // nothing of either reaches the viewer.
    ASSERT_TRUE(net->setLink(false));
    first->signal(SIGKILL);
    ASSERT_TRUE(first->waitForExit(GENEROUS));
    const auto cut = std::chrono::steady_clock::now();
    ASSERT_TRUE(viewer->waitForPrinted("Connexion perdue\n", 1, DEAD_HOST_BOUND)) << viewer->output();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count();
    std::printf("the vanished host was noticed after %.1f s\n", seconds);
    EXPECT_TRUE(viewer->waitForRedraws(2, GENEROUS)) << "the window stays live";
    EXPECT_TRUE(viewer->waitForCentre(RED, GENEROUS)) << "the last list stays on the screen";

    // The host comes back with a new server and another scene.
    ASSERT_TRUE(net->setLink(true));
    auto second = ChildProcess::start(
        net->inServer({SCRIPTED_SERVER_PROGRAM, PORT, "0", "0", "255", Partition::SERVER_ADDRESS}));
    ASSERT_TRUE(second && second->waitForOutput(std::string("port ") + PORT + "\n", GENEROUS));
    EXPECT_TRUE(viewer->waitForPrinted("Connect\xe9\n", 2, GENEROUS)) << viewer->output();
    EXPECT_TRUE(viewer->waitForCentre(BLUE, GENEROUS));
    EXPECT_TRUE(viewer->running());
}

}  // namespace
