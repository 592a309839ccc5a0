// The real viewer program against misbehaving servers. Each row is what the
// server does once the viewer shows its scene (a red box filling the centre
// of the window), and what must hold after it: the viewer runs on, its window
// is still redrawn, the centre shows the list that should be current, and it
// reconnects when the connection was lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "process.h"
#include "replies.h"
#include "scripted_server.h"
#include "viewer_run.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::Rgb;
using testsupport::ScriptedServer;
using testsupport::ViewerRun;

constexpr auto GENEROUS = 60s;
// Colours of the boxes the scripted servers fill the window's centre with.
constexpr Rgb RED = {255, 0, 0}, GREEN = {0, 255, 0}, BLUE = {0, 0, 255};
constexpr double ORIGIN[3] = {0, 0, 0};
using testsupport::centreBox;

ScriptedServer::Reply reply(std::vector<std::uint8_t> bytes, std::size_t pieceSize = 0) {
    ScriptedServer::Reply r;
    r.bytes = std::move(bytes);
    r.pieceSize = pieceSize;
    return r;
}

// Records no drawing rule guards against, then a green box at the origin.
std::vector<element_s> absurdScene() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double far[3] = {1e300, -1e300, 1e300};
    const double nowhere[3] = {nan, inf, -inf};
    std::vector<element_s> s = {
        testsupport::makeElement(TYPE_BOITE, nowhere, {1, 1, 1}, 255, 0, 255),
        testsupport::makeElement(TYPE_BOITE, far, {1e300, 1e300, 1e300}, 255, 0, 255),
        testsupport::makeElement(TYPE_SPHERE, nowhere, {inf}, 255, 0, 255),
        testsupport::makeElement(TYPE_SPHERE, far, {nan}, 255, 0, 255),
        testsupport::makeElement(TYPE_PLAN, ORIGIN, {0, 0, 0, 1}, 255, 0, 255),
        testsupport::makeElement(TYPE_PLAN, ORIGIN, {nan, inf, 0, 1e300}, 255, 0, 255),
        testsupport::makeElement(TYPE_PLAN, ORIGIN, {0, 0, 1e-300, 1e300}, 255, 0, 255),
        testsupport::makeElement(TYPE_CHARNIERE, nowhere, {inf, nan, 1e300, -inf, 0, 0}, 255, 0, 255),
        testsupport::makeElement(99, nowhere, {nan, nan, nan, nan, nan, nan}, 255, 0, 255),
    };
    element_s twisted = testsupport::makeElement(TYPE_BOITE, ORIGIN, {1, 1, 1}, 255, 0, 255);
    for (double& v : twisted.rotation) v = (&v - twisted.rotation) % 2 ? nan : 1e300;
    s.push_back(twisted);
    s.push_back(centreBox(0, 255, 0));
    return s;
}

struct ServerFaultRow {
    const char* name;
    std::function<void(ScriptedServer&)> misbehave;
    Rgb afterwards;  // what the centre of the window shows after the fault
    bool reconnects;
    long elements;         // elements of the current list after the fault
    std::size_t requests;  // requests the server sees from the fault on
};

void PrintTo(const ServerFaultRow& row, std::ostream* os) {
    *os << row.name;
}

const ServerFaultRow ROWS[] = {
    {"replies_in_pieces_of_one_byte",
     [](ScriptedServer& s) { s.setDefaultReply(reply(testsupport::replyBytes({centreBox(0, 255, 0)}), 1)); },
     GREEN, false, 1, 2},
    {"replies_in_pieces_that_split_records",
     [](ScriptedServer& s) {
         const double ground[3] = {0, 0, -5};
         s.setDefaultReply(
             reply(testsupport::replyBytes(
                       {testsupport::makeElement(TYPE_SPHERE, ground, {0.1}, 0, 0, 0), centreBox(0, 255, 0)}),
                   7));
     },
     GREEN, false, 2, 2},
    {"count_zero", [](ScriptedServer& s) { s.setDefaultReply(reply(testsupport::countOnlyReply(0))); },
     testsupport::SKY, false, 0, 2},
    {"count_minus_one", [](ScriptedServer& s) { s.setDefaultReply(reply(testsupport::countOnlyReply(-1))); },
     testsupport::SKY, false, 0, 2},
    {"huge_count_with_one_record_then_silence",
     [](ScriptedServer& s) {
         auto bytes = testsupport::replyBytes({centreBox(0, 255, 0)});
         encodeCount(std::numeric_limits<std::int32_t>::max(), bytes.data());
         s.queueReply(reply(bytes));
     },
     RED, false, 1, 1},
    {"huge_count_with_one_record_then_close",
     [](ScriptedServer& s) {
         auto r = reply(testsupport::replyBytes({centreBox(0, 255, 0)}));
         encodeCount(std::numeric_limits<std::int32_t>::max(), r.bytes.data());
         r.closeAfter = r.bytes.size();
         s.queueReply(r);
     },
     RED, true, 1, 2},
    {"stall_forever",
     [](ScriptedServer& s) {
         ScriptedServer::Reply r;
         r.stall = true;
         s.queueReply(r);
     },
     RED, false, 1, 1},
    {"close_mid_reply",
     [](ScriptedServer& s) {
         auto r = reply(testsupport::replyBytes({centreBox(0, 255, 0), centreBox(0, 255, 0)}));
         r.closeAfter = 100 + ELEMENT_WIRE_SIZE;
         s.queueReply(r);
     },
     RED, true, 1, 2},
    {"nan_infinite_and_absurd_values",
     [](ScriptedServer& s) { s.setDefaultReply(reply(testsupport::replyBytes(absurdScene()))); }, GREEN,
     false, 11, 2},
};

class ViewerUnderServerFaults : public ::testing::TestWithParam<ServerFaultRow> {};

TEST_P(ViewerUnderServerFaults, RunsOnRedrawsAndShowsTheListThatShouldBeCurrent) {
    const ServerFaultRow& row = GetParam();
    auto server = ScriptedServer::start();
    ASSERT_TRUE(server);
    server->setDefaultReply(reply(testsupport::replyBytes({centreBox(255, 0, 0)})));
    auto viewer = ViewerRun::connected(server->port());
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(viewer->waitForCentre(RED, GENEROUS)) << viewer->output();

    const std::size_t before = server->requestCount();
    row.misbehave(*server);
    ASSERT_TRUE(server->waitForRequests(before + row.requests, GENEROUS));

    EXPECT_TRUE(viewer->waitForCentre(row.afterwards, GENEROUS))
        << "expected " << testsupport::describe(row.afterwards);
    EXPECT_TRUE(viewer->waitForRedraws(2, GENEROUS)) << viewer->output();
    if (row.reconnects) {
        EXPECT_TRUE(viewer->waitForPrinted("Connexion perdue\n", 1, GENEROUS)) << viewer->output();
        EXPECT_TRUE(viewer->waitForPrinted("Connect\xe9\n", 2, GENEROUS)) << viewer->output();
        EXPECT_TRUE(server->waitForConnections(2, GENEROUS));
    }
    EXPECT_TRUE(viewer->running());
    EXPECT_EQ(viewer->lastElementCount(), row.elements) << viewer->output();
    if (!row.reconnects) {
        EXPECT_EQ(viewer->printed("Connexion perdue\n"), 0) << viewer->output();
    }
}

INSTANTIATE_TEST_SUITE_P(BadServers, ViewerUnderServerFaults, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<ServerFaultRow>& info) {
                             return info.param.name;
                         });

// A server process killed outright and started again on the same port with
// another scene: the viewer says it lost the connection, reconnects, and
// shows the new scene.
// Starts a scripted server of the given colour on a port below the kernel's
// ephemeral range, so that while it is away neither a port-0 listener of
// another test nor an outgoing connection's own port can take its place.
std::unique_ptr<testsupport::ChildProcess> serverBelowEphemeralPorts(std::string* port) {
    std::mt19937 pick(static_cast<std::uint32_t>(::getpid()));
    for (int attempt = 0; attempt < 50; ++attempt) {
        *port = std::to_string(20000 + pick() % 12000);
        auto server = testsupport::ChildProcess::start({SCRIPTED_SERVER_PROGRAM, *port, "255", "0", "0"});
        if (server && server->waitForOutput("port " + *port + "\n", GENEROUS)) return server;
    }
    return nullptr;
}

TEST(ViewerAndKilledServer, ReconnectsToTheRestartedServerAndShowsItsNewScene) {
    std::string port;
    auto first = serverBelowEphemeralPorts(&port);
    ASSERT_TRUE(first);
    auto viewer = ViewerRun::connected(static_cast<std::uint16_t>(std::stoi(port)));
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(viewer->waitForCentre(RED, GENEROUS));

    first->signal(SIGKILL);
    ASSERT_TRUE(first->waitForExit(GENEROUS));
    EXPECT_TRUE(viewer->waitForPrinted("Connexion perdue\n", 1, GENEROUS)) << viewer->output();
    EXPECT_TRUE(viewer->waitForRedraws(2, GENEROUS)) << "the window must stay live while the server is away";
    EXPECT_TRUE(viewer->waitForCentre(RED, GENEROUS)) << "the last list stays on the screen";

    auto second = testsupport::ChildProcess::start({SCRIPTED_SERVER_PROGRAM, port, "0", "0", "255"});
    ASSERT_TRUE(second && second->waitForOutput("port " + port + "\n", GENEROUS)) << second->errorOutput();
    EXPECT_TRUE(viewer->waitForPrinted("Connect\xe9\n", 2, GENEROUS)) << viewer->output();
    EXPECT_TRUE(viewer->waitForCentre(BLUE, GENEROUS));
    EXPECT_TRUE(viewer->running());
}

}  // namespace
