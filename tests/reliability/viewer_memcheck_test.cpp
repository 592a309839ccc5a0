// The real viewer under valgrind's memcheck, under its own Xvfb, through
// more than a thousand replies of changing size (a one-box scene, scenes of
// thousands of elements, empty lists, and a connection cut in the middle of
// a reply, so the reconnection runs too), then closed from the window
// manager. Memcheck must find no memory error and no definite leak; what is
// not ours is named in the suppression file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "replies.h"
#include "scripted_server.h"
#include "viewer_run.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedServer;

// The viewer runs tens of times slower under memcheck.
constexpr auto GENEROUS = 300s;
constexpr std::size_t REPLIES = 1000;
constexpr int MEMCHECK_FAILED = 99;

ScriptedServer::Reply reply(std::vector<std::uint8_t> bytes) {
    ScriptedServer::Reply r;
    r.bytes = std::move(bytes);
    return r;
}

// More elements than the viewer keeps a spare list for once a one-box scene
// follows, so storage is both reused and let go. Every kind of element comes
// once at the start and a hinge again halfway, so that each batch, the
// segments between hinges and the elements drawn on their own go through
// memcheck; the rest are of a type no one draws, since under memcheck each
// solid drawn costs the frame dearly, and frames let the requests go.
std::vector<element_s> crowd() {
    const std::uint8_t kinds[] = {TYPE_PLAN,     TYPE_BOITE,   TYPE_SPHERE,
                                  TYPE_CYLINDRE, TYPE_CAPSULE, TYPE_CHARNIERE};
    constexpr int kCount = 5000;
    std::vector<element_s> many;
    for (int i = 0; i < kCount; ++i) {
        const double at[3] = {0.01 * (i % 100), 0.01 * (i / 100), 0};
        const std::size_t kindCount = sizeof kinds;
        std::uint8_t type = static_cast<std::size_t>(i) < kindCount ? kinds[i] : 99;
        if (i == kCount / 2) type = TYPE_CHARNIERE;
        many.push_back(testsupport::makeElement(type, at, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 0, 0, 255));
    }
    return many;
}

TEST(ViewerUnderMemcheck, ThousandRepliesAndAReconnectionThenClosingLeaveNoErrorAndNoDefiniteLeak) {
    const std::string valgrind = testsupport::findOnPath("valgrind");
    ASSERT_FALSE(valgrind.empty()) << "valgrind is not installed (scripts/setup installs it)";

    auto server = ScriptedServer::start();
    ASSERT_TRUE(server);
    const auto small = reply(testsupport::replyBytes({testsupport::centreBox(255, 0, 0)}));
    const auto large = reply(testsupport::replyBytes(crowd()));
    server->setDefaultReply(small);
    for (std::size_t i = 0; i < REPLIES; ++i) {
        if (i == REPLIES / 2) {
            auto cut = large;
            cut.closeAfter = 4 + 100 * ELEMENT_WIRE_SIZE + 10;
            server->queueReply(cut);
        } else if (i % 100 == 50) {
            server->queueReply(large);
        } else if (i % 100 == 75) {
            server->queueReply(reply(testsupport::countOnlyReply(i % 200 == 75 ? 0 : -1)));
        } else {
            server->queueReply(small);
        }
    }

    // The viewer's own start, connection and window, each under memcheck.
    auto run = testsupport::ViewerRun::connected(
        server->port(),
        {valgrind, "--quiet", "--leak-check=full", "--errors-for-leak-kinds=definite",
         "--error-exitcode=" + std::to_string(MEMCHECK_FAILED), "--num-callers=40",
         // Mesa's driver is unloaded before the leak check; its frames keep
         // their names only with this.
         "--keep-debuginfo=yes", "--suppressions=" VALGRIND_SUPPRESSIONS},
        "127.0.0.1", GENEROUS);
    ASSERT_TRUE(run) << "the viewer did not show its window under memcheck";
    testsupport::ChildProcess* viewer = run->viewer();

    // A request follows each complete reply; the one cut off is asked again
    // once the viewer has reconnected.
    ASSERT_TRUE(server->waitForRequests(REPLIES + 2, GENEROUS)) << server->requestCount() << " requests\n"
                                                                << viewer->output() << viewer->errorOutput();
    std::fprintf(stderr, "requests done at %ld\n", (long)time(nullptr));
    EXPECT_GE(server->connectionCount(), 2u);
    EXPECT_NE(viewer->output().find("Connexion perdue\n"), std::string::npos) << viewer->output();

    ASSERT_TRUE(testsupport::sendDeleteWindow(run->xvfb()->display(), run->window()));
    int status = 0;
    ASSERT_TRUE(viewer->waitForExit(GENEROUS, &status)) << viewer->errorOutput();
    ASSERT_TRUE(WIFEXITED(status)) << viewer->errorOutput();
    std::fprintf(stderr, "%s", viewer->errorOutput().c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << (WEXITSTATUS(status) == MEMCHECK_FAILED ? "memcheck found errors:\n" : "")
        << viewer->errorOutput();
}

}  // namespace
