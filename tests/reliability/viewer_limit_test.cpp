// A server at its maximum number of viewers closes a new connection at once,
// says so in its trace at the viewers level, and keeps serving the others.
#include <gtest/gtest.h>
#include <quorel/quorel.h>

#include <chrono>
#include <memory>
#include <vector>

#include "resources.h"
#include "scenes.h"
#include "trace/trace_output.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::ViewerPeer;
using testsupport::waitUntil;

constexpr auto GENEROUS = 30s;
constexpr int LIMIT = 3;

// Serves the demo scene with room for LIMIT viewers and checks the refusal;
// the trace level is set before anything runs, as the library asks.
void serveAtTheLimit() {
    World universe;
    EXPECT_TRUE(universe.setGravity(0.0, 0.0, -9.81).ok());
    testsupport::Scene scene = testsupport::buildDemoScene(universe);
    EXPECT_TRUE(universe.start().ok());
    ServerOptions options;
    options.bindAddress = "127.0.0.1";
    options.port = 0;
    Server server(universe, options);
    ASSERT_TRUE(server.ok());
    server.setMaxViewers(LIMIT);

    std::vector<std::unique_ptr<ViewerPeer>> admitted;
    for (int i = 0; i < LIMIT; ++i) {
        admitted.push_back(std::make_unique<ViewerPeer>(server.port(), GENEROUS));
        ASSERT_TRUE(admitted.back()->request(testsupport::startCameraRequest()));
    }
    const int descriptors = testsupport::openDescriptorCount();

    {
        ViewerPeer extra(server.port(), GENEROUS);
        // Closed without a request having been sent: nothing to answer.
        EXPECT_TRUE(extra.waitForClose(GENEROUS));
        EXPECT_FALSE(extra.request(testsupport::startCameraRequest()));
    }
    EXPECT_EQ(server.viewers(), LIMIT);
    for (auto& peer : admitted)
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(peer->request(testsupport::startCameraRequest()));
    EXPECT_TRUE(waitUntil([&] { return testsupport::openDescriptorCount() == descriptors; }, GENEROUS));

    // A place freed is taken again.
    admitted.pop_back();
    EXPECT_TRUE(waitUntil([&] { return server.viewers() == LIMIT - 1; }, GENEROUS));
    ViewerPeer again(server.port(), GENEROUS);
    EXPECT_TRUE(again.request(testsupport::startCameraRequest()));
}

TEST(ViewerLimit, ConnectionBeyondTheMaximumIsClosedAtOnceWithATraceAndTheOthersStayServed) {
    testing::internal::CaptureStdout();
    setLogHandler(2);
    serveAtTheLimit();
    setLogHandler(0);
    traceOutputFlush(GENEROUS);
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_NE(trace.find("Debug : viewer 127.0.0.1:"), std::string::npos) << trace;
    EXPECT_NE(trace.find("refused"), std::string::npos) << trace;
}

}  // namespace
