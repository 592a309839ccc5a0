// The viewer program's command line, messages and exit statuses.
#include "viewer_fixture.h"

using namespace quorel;

namespace viewertest {
namespace {

TEST_F(ViewerTest, WithoutArgumentsPrintsUsageOnlyAndOpensNoWindow) {
    // No display at all: any attempt to open a window would fail loudly.
    startViewer({});
    EXPECT_EQ(exitStatus(), 1);
    EXPECT_EQ(viewer->output(), "Usage : " + kViewer + " [serveur=localhost] [port=1500] [debug=3]\n");
    EXPECT_EQ(viewer->errorOutput(), "");
}

TEST_F(ViewerTest, NoServerListeningEndsRightAfterTheConnectionMessage) {
    startX();
    const std::uint16_t port = testsupport::unusedPort();
    startViewer({"127.0.0.1", std::to_string(port)});
    EXPECT_EQ(exitStatus(), 1);
    EXPECT_EQ(viewer->output(), kInitialised + connectionLine("127.0.0.1", port));
}

TEST_F(ViewerTest, UnknownHostEndsRightAfterTheConnectionMessage) {
    startX();
    startViewer({"no such host", "4242"});
    EXPECT_EQ(exitStatus(), 1);
    EXPECT_EQ(viewer->output(), kInitialised + connectionLine("no such host", 4242));
}

TEST_F(ViewerTest, GlutOptionsAloneLeaveNoServerAndPrintUsage) {
    startX();
    const std::string display = xvfb->display();
    // The display is named on the command line only.
    ASSERT_TRUE(run->launch({{"-display", display}, {}, {"DISPLAY="}}));
    viewer = run->viewer();
    EXPECT_EQ(exitStatus(), 1);
    EXPECT_EQ(viewer->output(),
              kInitialised + "Usage : " + kViewer + " [serveur=localhost] [port=1500] [debug=3]\n");
}

TEST_F(ViewerTest, StartupMessagesAreExact) {
    startConnected();
    ASSERT_TRUE(server->waitForRequests(5, kDeadline));
    EXPECT_EQ(viewer->output(), kInitialised + connectionLine("127.0.0.1", server->port()) + kConnected);
}

TEST_F(ViewerTest, PortAboveTheRangeIsPrintedWholeAndUsedModulo65536) {
    startX();
    const long port = server->port() + 65536L;
    startViewer({"127.0.0.1", std::to_string(port)});
    ASSERT_TRUE(viewer->waitForOutput(kConnected, kDeadline)) << viewer->output();
    EXPECT_TRUE(server->waitForRequests(1, kDeadline));
    EXPECT_EQ(viewer->output(), kInitialised + connectionLine("127.0.0.1", port) + kConnected);
}

TEST_F(ViewerTest, HostNameIsLookedUp) {
    startX();
    startViewer({"localhost", std::to_string(server->port())});
    ASSERT_TRUE(viewer->waitForOutput(kConnected, kDeadline)) << viewer->output();
    EXPECT_TRUE(server->waitForRequests(1, kDeadline));
}

TEST_F(ViewerTest, ServerAloneMeansPort1500) {
    // A name that does not resolve: the default port shows in the message
    // without connecting to whatever may listen on 1500.
    startX();
    startViewer({"no such host"});
    EXPECT_EQ(exitStatus(), 1);
    EXPECT_EQ(viewer->output(), kInitialised + connectionLine("no such host", 1500));
}

TEST_F(ViewerTest, DebugLevelFourTracesOnceASecond) {
    // 260 keeps 4 in its low 8 bits.
    startConnected({"260"});
    ASSERT_TRUE(viewer->waitForOutput("Debug : ", kDeadline)) << viewer->errorOutput();
    ASSERT_TRUE(viewer->waitForOutput(" \xe9l\xe9ments\n", kDeadline));
    const std::string out = viewer->output();
    const std::string trace = out.substr(out.find("Debug : "));
    EXPECT_NE(trace.find(" images/s, "), std::string::npos) << trace;
    EXPECT_NE(trace.find(" r\xe9ponses/s, 0 \xe9l\xe9ments\n"), std::string::npos) << trace;
}

TEST_F(ViewerTest, LostConnectionIsReportedAndRecovered) {
    startConnected();
    ASSERT_TRUE(server->waitForRequests(3, kDeadline));
    server->dropConnection();
    ASSERT_TRUE(viewer->waitForOutput("Connexion perdue\n" + kConnected, kDeadline)) << viewer->output();
    ASSERT_TRUE(server->waitForConnections(2, kDeadline));
    const std::size_t before = server->requestCount();
    EXPECT_TRUE(server->waitForRequests(before + 3, kDeadline));
    EXPECT_EQ(viewer->output(), kInitialised + connectionLine("127.0.0.1", server->port()) + kConnected +
                                    "Connexion perdue\n" + kConnected);
    EXPECT_TRUE(viewer->running());
}

TEST_F(ViewerTest, OutputReaderGoingAwayDoesNotEndTheViewer) {
    // Standard output is a pipe whose reader ends at once; the traces printed
    // every second then go to a pipe without a reader.
    startX();
    const std::string bash = testsupport::findOnPath("bash");
    ASSERT_FALSE(bash.empty());
    startViewer({"127.0.0.1", std::to_string(server->port()), "4"},
                {bash, "-c", "exec \"$0\" \"$@\" > >(exit 0)"});
    ASSERT_TRUE(server->waitForRequests(1, kDeadline));
    // Several traces' worth of time: the process must still be there.
    EXPECT_FALSE(viewer->waitForExit(std::chrono::milliseconds(3500)));
    const std::size_t before = server->requestCount();
    EXPECT_TRUE(server->waitForRequests(before + 1, kDeadline));
}

}  // namespace
}  // namespace viewertest
