// bench_server as a process: it reports its port, serves the scene it was
// asked for through libquorel, prints its statistics and ends cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "process.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr auto DEADLINE = 30s;

// Starts bench_server and reads the port it reports; 0 when it reports none.
std::uint16_t startServer(std::vector<std::string> args, std::unique_ptr<ChildProcess>* out) {
    args.insert(args.begin(), BENCH_SERVER_PATH);
    *out = ChildProcess::start(args);
    if (!*out || !(*out)->waitForOutput("\n", DEADLINE)) return 0;
    const std::string first = (*out)->output();
    if (first.rfind("port ", 0) != 0) return 0;
    return static_cast<std::uint16_t>(std::strtoul(first.c_str() + 5, nullptr, 10));
}

TEST(BenchServer, ServesTheSceneAskedFor) {
    struct Case {
        std::vector<std::string> args;
        int boxes, planes, hinges;
    } cases[] = {
        {{"100"}, 100, 1, 0},         {{"1000", "--still"}, 1000, 1, 0}, {{"7", "--span", "3"}, 7, 1, 0},
        {{"20", "--pile"}, 20, 1, 0}, {{"0", "--demo"}, 2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        std::unique_ptr<ChildProcess> p;
        const std::uint16_t port = startServer(c.args, &p);
        ASSERT_NE(port, 0);
        testsupport::ViewerPeer peer(port);
        testsupport::PeerReply reply;
        // Looking straight down from 19 above sees the whole grid of 16 x 16;
        // a pile stands at the origin and may lean out of any narrower view.
        const frustum_s request = c.args.size() > 1 && c.args[1] == "--pile"
                                      ? testsupport::cameraRequest(0, -80, 19)
                                      : testsupport::cameraRequest(0, 0, 19);
        ASSERT_TRUE(peer.request(request, &reply));
        EXPECT_EQ(reply.ofType(TYPE_BOITE).size(), static_cast<std::size_t>(c.boxes));
        EXPECT_EQ(reply.ofType(TYPE_PLAN).size(), static_cast<std::size_t>(c.planes));
        EXPECT_EQ(reply.ofType(TYPE_CHARNIERE).size(), static_cast<std::size_t>(c.hinges));
        p->signal(SIGTERM);
        int status = -1;
        ASSERT_TRUE(p->waitForExit(DEADLINE, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(BenchServer, StatisticsCountStepsViewersAndReplies) {
    std::unique_ptr<ChildProcess> p;
    const std::uint16_t port = startServer({"0", "--demo", "--stats"}, &p);
    ASSERT_NE(port, 0);
    testsupport::ViewerPeer peer(port);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer.request(testsupport::startCameraRequest()));
    // The next statistics line after the replies counts the viewer and them.
    const std::size_t seen = p->output().size();
    ASSERT_TRUE(p->waitForOutputBytes(seen + 1, DEADLINE));
    ASSERT_TRUE(p->waitForOutput(" replies 3\n", DEADLINE)) << p->output();
    EXPECT_NE(p->output().find("viewers 1 replies 3\n"), std::string::npos) << p->output();
    EXPECT_NE(p->output().find("stats seconds "), std::string::npos);
}

TEST(BenchServer, RefusesABadCommandLine) {
    auto p = ChildProcess::start({BENCH_SERVER_PATH, "lots"});
    ASSERT_TRUE(p);
    int status = -1;
    ASSERT_TRUE(p->waitForExit(DEADLINE, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    EXPECT_NE(p->errorOutput().find("usage: bench_server"), std::string::npos);
}

}  // namespace
