// What a server reports of its own serving: viewers connected, replies and
// bytes sent, in all and per second.
#include <atomic>
#include <cstdio>
#include <thread>

#include "serving_fixture.h"
#include "trace/trace_output.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::PeerReply;
using testsupport::ViewerPeer;

TEST_F(ServingTest, ServerCountsItsViewersRepliesAndBytesAndTheirRatesOverTheLastSecond) {
    testsupport::Scene scene = testsupport::buildDemoScene(*univers);
    serve();
    EXPECT_EQ(serveur->viewers(), 0);
    EXPECT_EQ(serveur->replies(), 0u);
    EXPECT_EQ(serveur->bytesSent(), 0u);
    EXPECT_EQ(serveur->repliesPerSecond(), 0.0);

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> replies{0}, bytes{0};
    ViewerPeer other(port());
    ASSERT_TRUE(waitUntil([&] { return serveur->viewers() == 1; }));
    std::thread asking([&] {
        ViewerPeer viewer(port());
        PeerReply r;
        while (!stop.load() && viewer.request(testsupport::startCameraRequest(), &r)) {
            bytes += COUNT_WIRE_SIZE + r.records.size();
            ++replies;
        }
    });
    EXPECT_TRUE(waitUntil([&] { return serveur->viewers() == 2; }));
    // A second whose every moment had the viewer asking.
    ASSERT_TRUE(waitUntil([&] { return serveur->repliesPerSecond() > 0; }));
    const double firstRate = serveur->repliesPerSecond();
    ASSERT_TRUE(waitUntil([&] { return serveur->repliesPerSecond() != firstRate; }));
    const double perSecond = serveur->repliesPerSecond();
    const double bytesPerSecond = serveur->bytesPerSecond();
    stop.store(true);
    asking.join();

    // Every reply of the demo scene has the same size.
    const double replySize = COUNT_WIRE_SIZE + 4.0 * ELEMENT_WIRE_SIZE;
    EXPECT_NEAR(bytesPerSecond / perSecond, replySize, replySize * 0.01);
    // A reply is counted once its last byte is handed over, which may be
    // just after the viewer has read it.
    EXPECT_TRUE(waitUntil([&] { return serveur->replies() == replies.load(); }))
        << serveur->replies() << " replies counted, " << replies.load() << " read";
    EXPECT_EQ(serveur->bytesSent(), bytes.load());

    EXPECT_TRUE(waitUntil([&] { return serveur->viewers() == 1; })) << "the viewer left";
    EXPECT_TRUE(
        waitUntil([&] { return serveur->repliesPerSecond() == 0 && serveur->bytesPerSecond() == 0; }));
}

TEST_F(ServingTest, ServerTracesItsFiguresOnceASecondAtTheStatisticsLevel) {
    testsupport::Scene scene = testsupport::buildDemoScene(*univers);
    testing::internal::CaptureStdout();
    setLogHandler(3);
    serve();
    ViewerPeer viewer(port());
    PeerReply r;
    ASSERT_TRUE(viewer.request(testsupport::startCameraRequest(), &r));
    ASSERT_EQ(r.count, 4);
    const bool traced = waitUntil([&] { return serveur->repliesPerSecond() > 0; });
    serveur.reset();
    setLogHandler(0);
    traceOutputFlush(10s);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(traced);
    // One reply in the first second, of the count and four records.
    const std::size_t at = out.find("Debug : 1 viewers, ");
    ASSERT_NE(at, std::string::npos) << out;
    double repliesRate = 0, bytesRate = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "Debug : 1 viewers, %lf replies/s, %lf bytes/s sent\n",
                          &repliesRate, &bytesRate),
              2)
        << out;
    // The first sample covers a second or a little more.
    EXPECT_EQ(repliesRate, 1.0);
    const double replySize = COUNT_WIRE_SIZE + 4.0 * ELEMENT_WIRE_SIZE;
    EXPECT_LE(bytesRate, replySize);
    EXPECT_GT(bytesRate, 0.5 * replySize);
}

}  // namespace
