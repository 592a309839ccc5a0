// How often the real viewer draws and asks, under Xvfb (which has no
// vertical sync): counted from its once-a-second trace line and from the
// requests the scripted server sees. Only bounds that a busy loop would break
// are checked, never a speed.
#include <cstdlib>

#include "viewer_fixture.h"

using namespace quorel;

namespace viewertest {
namespace {

using testsupport::ScriptedServer;

// The display's rate the viewer paces itself to, with room for the frames a
// resize or an expose adds and for the trace's rounding.
constexpr double kMostFramesPerSecond = 65;
// At most a request a frame, and one more each quiet second.
constexpr double kMostRequestsPerSecond = kMostFramesPerSecond + 2;

const double kOrigin[3] = {0, 0, 0};

std::vector<element_s> boxOfColour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {testsupport::makeElement(TYPE_BOITE, kOrigin, {1, 1, 1}, r, g, b)};
}

ScriptedServer::Reply replyOf(const std::vector<element_s>& elements) {
    ScriptedServer::Reply r;
    r.bytes = testsupport::replyBytes(elements);
    return r;
}

// The frames per second of each trace line printed so far.
std::vector<double> tracedFrameRates(const std::string& output) {
    std::vector<double> rates;
    const std::string mark = "Debug : ";
    for (std::size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1))
        rates.push_back(std::strtod(output.c_str() + at + mark.size(), nullptr));
    return rates;
}

class ViewerPacingTest : public ViewerTest {
  protected:
    // Waits until `more` trace lines beyond those printed so far have come.
    bool waitForTraces(std::size_t more) {
        const std::size_t want = tracedFrameRates(viewer->output()).size() + more;
        for (auto start = std::chrono::steady_clock::now();;) {
            if (tracedFrameRates(viewer->output()).size() >= want) return true;
            if (std::chrono::steady_clock::now() - start > kDeadline) return false;
            std::this_thread::sleep_for(20ms);
        }
    }

    // Requests per second the server sees over the next `traces` trace lines.
    double requestRateOver(std::size_t traces) {
        const std::size_t before = server->requestCount();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitForTraces(traces));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return static_cast<double>(server->requestCount() - before) / seconds;
    }

    // Serves two scenes turn about, so that every reply brings a new list.
    void serveChangingScene() {
        for (int i = 0; i < 20000; ++i)
            server->queueReply(replyOf(i % 2 == 0 ? boxOfColour(255, 0, 0) : boxOfColour(0, 0, 255)));
    }
};

TEST_F(ViewerPacingTest, RestingSceneIsNotRedrawnAndAskedForAtMostOnceAFrame) {
    server->setDefaultReply(replyOf(boxOfColour(255, 0, 0)));
    startConnected({"4"});
    ASSERT_TRUE(waitForTraces(2)) << viewer->output();
    const double requests = requestRateOver(3);
    EXPECT_LE(requests, kMostRequestsPerSecond);
    EXPECT_GE(requests, 0.5);
    // Every frame would show what the last one showed: none is drawn.
    const std::vector<double> frames = tracedFrameRates(viewer->output());
    EXPECT_LE(frames.back(), 1.0) << viewer->output();
    EXPECT_LE(frames[frames.size() - 2], 1.0) << viewer->output();
}

TEST_F(ViewerPacingTest, ChangingSceneIsDrawnAtMostAsOftenAsTheDisplayShows) {
    serveChangingScene();
    startConnected({"4"});
    ASSERT_TRUE(waitForTraces(2)) << viewer->output();
    const double requests = requestRateOver(3);
    EXPECT_LE(requests, kMostRequestsPerSecond);
    const std::vector<double> frames = tracedFrameRates(viewer->output());
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_LE(frames[i], kMostFramesPerSecond) << i;
    EXPECT_GT(frames.back(), 0.0) << "every reply brings a new list to draw";
}

TEST_F(ViewerPacingTest, HiddenWindowDrawsNothingAndStillAsksOnceASecond) {
    serveChangingScene();
    startConnected({"4"});
    ASSERT_TRUE(waitForTraces(1)) << viewer->output();
    ASSERT_TRUE(testsupport::xdotool(xvfb->display(), {"windowunmap", "--sync", std::to_string(window)}));
    ASSERT_TRUE(waitForTraces(2)) << viewer->output();
    // Frames GLUT does not draw let no request go: only the quiet seconds do.
    const std::size_t before = server->requestCount();
    ASSERT_TRUE(server->waitForRequests(before + 3, kDeadline)) << viewer->output();
    EXPECT_LE(tracedFrameRates(viewer->output()).back(), 1.0) << viewer->output();
    EXPECT_TRUE(viewer->running());
}

TEST_F(ViewerPacingTest, CameraChangeReachesTheServerWhileNothingElseChanges) {
    server->setDefaultReply(replyOf(boxOfColour(255, 0, 0)));
    startConnected();
    ASSERT_TRUE(server->waitForRequests(2, kDeadline));
    const std::size_t from = server->requestCount();
    ASSERT_TRUE(testsupport::dragInWindow(xvfb->display(), window, 1, 300, 300, 330, 300));
    const frustum_s turned = testsupport::cameraRequest(30, -30, 8);
    EXPECT_TRUE(server->waitForRequest(
        from, [&](const frustum_s& f) { return testsupport::samePlanes(f, turned); }, kDeadline));
}

}  // namespace
}  // namespace viewertest
