// quorel-serve against scenes and settings that used to end it: versions of
// the file that ODE or libsdformat cannot take, loaded again while it
// serves and records, and resources it cannot have, found before it says
// it serves.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <quorel/quorel.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process.h"
#include "resources.h"
#include "temp_folder.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// The longest time the waits naming it may take, so a server that hangs fails its test instead of
// stalling the run. The wait for a recording to reach its size limit sets 120 s of its own.
constexpr auto DEADLINE = 30s;

// A world on the ground with one moving link of collision `geometry`,
// and `more` models.
std::string world(const std::string& geometry, const std::string& more = "") {
    return "<?xml version=\"1.0\"?>\n<sdf version=\"1.9\">\n<world name=\"w\">\n"
           "<model name=\"ground\"><static>true</static><link name=\"l\"><collision name=\"c\"><geometry>"
           "<plane><normal>0 0 1</normal></plane></geometry></collision></link></model>\n"
           "<model name=\"m\"><pose>0 0 1 0 0 0</pose><link name=\"l\"><inertial><mass>1</mass></inertial>"
           "<collision name=\"c\"><geometry>" +
           geometry + "</geometry></collision></link></model>\n" + more + "</world>\n</sdf>\n";
}

const char* const BOX = "<box><size>0.4 0.4 0.4</size></box>";

std::unique_ptr<ChildProcess> serve(std::vector<std::string> args) {
    // `args` is a copy, so putting the program's path in front leaves the caller's list as it was.
    args.insert(args.begin(), QUOREL_SERVE_PATH);
    return ChildProcess::start(args);
}

std::uint16_t portOf(ChildProcess& p) {
    unsigned port = 0;
    // The newline is checked apart because sscanf matches "\n" against no characters too: with
    // only "port 41" of "port 41873\n" read so far, it would already return 1 and give port 41.
    const bool read = testsupport::waitUntil(
        [&] {
            return std::sscanf(p.output().c_str(), "port %u\n", &port) == 1 &&
                   p.output().find('\n') != std::string::npos;
        },
        DEADLINE);
    // After a timeout `port` may hold a number cut short, so `read` decides. 0 can mean failure
    // because the port a server listens on is not 0.
    return read ? static_cast<std::uint16_t>(port) : 0;
}

int exitStatus(ChildProcess& p) {
    int status = 0;
    // -1 stands for a server still running at the deadline. One ended by a signal gives 128 plus
    // its number, as in a shell: SIGABRT, 6, gives 134, which no expected status equals.
    if (!p.waitForExit(DEADLINE, &status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Versions that ended the server when loaded again (ODE's abort, an
// exception of libsdformat's, an open that never returns) are refused with
// their message; it serves the previous scene on, and its recording is
// whole at the end.
TEST(QuorelServeFaults, ReloadsThatEndedTheServerKeepThePreviousSceneAndTheRecording) {
    testsupport::TempFolder folder;
    const std::string file = folder.write("scene.sdf", world(BOX));
    // Nothing here opens the FIFO for writing, so a plain blocking open of it for reading would
    // wait without end. It lies beside scene.sdf, where the relative uri of the last case finds
    // it.
    ASSERT_EQ(mkfifo(folder.file("pipe.sdf").c_str(), 0600), 0);
    const std::string recording = folder.file("rec.mcap");
    auto p = serve({file, "--port", "0", "--bind", "127.0.0.1", "--record", recording});
    const std::uint16_t port = portOf(*p);
    ASSERT_NE(port, 0) << p->errorOutput();
    testsupport::ViewerPeer peer(port);
    const struct {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"a sphere of radius 1e-154", world("<sphere><radius>1e-154</radius></sphere>"),
         "sphere radius 1e-154: every size must be from 1e-06 to 1000000 m"},
        {"a box of edges 1e-160", world("<box><size>1e-160 1e-160 1e-160</size></box>"),
         "box size 1e-160 1e-160 1e-160: every size must be from 1e-06 to 1000000 m"},
        {"an empty include uri", world(BOX, "<include><uri></uri></include>\n"), "include: an empty <uri>"},
        {"an include uri of spaces", world(BOX, "<include><uri>  </uri></include>\n"),
         "include: an empty <uri>"},
        {"an include of a FIFO", world(BOX, "<include><uri>pipe.sdf</uri></include>\n"),
         "a FIFO, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only output after this point counts. The cases share one server and repeat messages,
        // such as the empty <uri> one, so an earlier case's text would otherwise satisfy the
        // waits.
        const std::size_t before = p->errorOutput().size();
        folder.replace("scene.sdf", c.text);
        EXPECT_TRUE(p->waitForErrorOutput(c.message, DEADLINE, before)) << p->errorOutput().substr(before);
        EXPECT_TRUE(p->waitForErrorOutput(file + ": the previous scene goes on\n", DEADLINE, before));
        testsupport::PeerReply reply;
        EXPECT_TRUE(peer.request(testsupport::startCameraRequest(), &reply));
        // The box is from the first version; the sphere version, had it been taken, would give
        // none.
        EXPECT_EQ(reply.ofType(TYPE_BOITE).size(), 1u);
    }
    EXPECT_TRUE(p->running());
    // The recording is opened only after the server has exited, since `complete` depends on what
    // is written when it closes the file.
    p->signal(SIGINT);
    EXPECT_EQ(exitStatus(*p), 0);
    Replay replay(recording);
    ASSERT_TRUE(replay.ok()) << replay.error();
    EXPECT_TRUE(replay.info().complete);
}

// Under a limit of a file's size (ulimit -f), the recording stops at the
// limit, closed whole, and serving goes on: SIGXFSZ no longer ends the
// server.
TEST(QuorelServeFaults, TheLimitOfAFilesSizeStopsTheRecordingNotTheServer) {
    testsupport::TempFolder folder;
    std::string more;
    // Thirty spheres on a grid of 6 by 5, 1 m apart and of radius 0.3, so they start clear of each
    // other: i = 13 stands at x = 1, y = 2. Many moving bodies make the recording grow quickly.
    for (int i = 0; i < 30; ++i)
        more += "<model name=\"b" + std::to_string(i) + "\"><pose>" + std::to_string(i % 6) + " " +
                std::to_string(i / 6) +
                " 2 0 0 0</pose><link name=\"l\"><inertial><mass>1</mass></inertial>"
                "<collision name=\"c\"><geometry><sphere><radius>0.3</radius></sphere></geometry></collision>"
                "</link></model>\n";
    const std::string file = folder.write("scene.sdf", world(BOX, more));
    const std::string recording = folder.file("rec.mcap");
    // With exec the server takes the shell's place, so the signal sent below and the exit status
    // read are the server's own. With && it does not start unless the limit was set.
    auto p = ChildProcess::start({"/bin/sh", "-c",
                                  "ulimit -f 200 && exec " QUOREL_SERVE_PATH " " + file +
                                      " --port 0 --bind 127.0.0.1 --record " + recording});
    const std::uint16_t port = portOf(*p);
    ASSERT_NE(port, 0) << p->errorOutput();
    EXPECT_TRUE(p->waitForErrorOutput(
        "quorel-serve: recording stopped: the recording reached the limit of a file's size (ulimit -f)",
        120s))
        << p->errorOutput();
    // The viewer connects only after the recording has stopped, so its reply shows that serving
    // outlived it.
    testsupport::ViewerPeer peer(port);
    EXPECT_TRUE(peer.request(testsupport::startCameraRequest()));
    EXPECT_TRUE(p->running());
    p->signal(SIGINT);
    EXPECT_EQ(exitStatus(*p), 0);
    struct stat st;
    ASSERT_EQ(stat(recording.c_str(), &st), 0);
    // Shells count ulimit -f in blocks of 512 or 1024 bytes; 204,800 bytes is the limit with the
    // larger block and so bounds both.
    EXPECT_LE(st.st_size, 200 * 1024);
    Replay replay(recording);
    ASSERT_TRUE(replay.ok()) << replay.error();
    EXPECT_TRUE(replay.info().complete);
}

// A world that is, or includes, a FIFO is refused at once.
TEST(QuorelServeFaults, AFifoIsRefusedWithoutBlocking) {
    testsupport::TempFolder folder;
    const std::string fifo = folder.file("pipe.sdf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string includes =
        folder.write("a.sdf", world(BOX, "<include><uri>pipe.sdf</uri></include>\n"));
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {fifo, "quorel-serve: " + fifo + ": a FIFO, not a regular file\n"},
        {includes, "quorel-serve: " + includes + ":6: include: uri[pipe.sdf] is " + fifo +
                       ", a FIFO, not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto p = serve({c.file, "--port", "0", "--bind", "127.0.0.1"});
        // An open that blocked on the FIFO would show here as -1, once the deadline had passed.
        EXPECT_EQ(exitStatus(*p), 2);
        EXPECT_EQ(p->errorOutput(), c.message);
        EXPECT_EQ(p->output(), "");
    }
}

// Every resource is checked before "port N" is printed: a program that
// prints it serves. A port that cannot be listened on says why.
TEST(QuorelServeFaults, ResourcesAreCheckedBeforeThePortIsPrinted) {
    testsupport::TempFolder folder;
    const std::string file = folder.write("scene.sdf", world(BOX));
    // The test listens on a port itself to make it a used one. The address starts zeroed, so bind
    // gets port 0 and the system picks a free port, which getsockname then reads back.
    const int held = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(held, 1), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const std::string used = std::to_string(ntohs(a.sin_port));
    const struct {
        const char* what;
        std::vector<std::string> more;
        int status;
        std::string says;
    } cases[] = {
        {"an unwritable recording", {"--record", folder.file("none/rec.mcap")}, 2, "cannot create"},
        {"a web port in use",
         {"--web", used, "--web-bind", "127.0.0.1"},
         1,
         "quorel-serve: cannot listen on 127.0.0.1 port " + used + ": Address already in use\n"},
    };
    // The file loads and --port 0 takes a free port, so the added options are the only cause of
    // failure: a recording in a folder that does not exist ends with 2, a port in use with 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {file, "--port", "0", "--bind", "127.0.0.1"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        auto p = serve(args);
        EXPECT_EQ(exitStatus(*p), c.status);
        EXPECT_EQ(p->output(), "");
        EXPECT_NE(p->errorOutput().find(c.says), std::string::npos) << p->errorOutput();
    }
    // Closed only after the loop, because the web case needs the port still taken.
    close(held);
}

// A name of this machine is taken as --bind.
TEST(QuorelServeFaults, LocalhostIsABindAddress) {
    testsupport::TempFolder folder;
    // A name that was refused would end the server without a port line, and portOf would return 0.
    auto p = serve({folder.write("scene.sdf", world(BOX)), "--port", "0", "--bind", "localhost"});
    const std::uint16_t port = portOf(*p);
    ASSERT_NE(port, 0) << p->errorOutput();
    testsupport::ViewerPeer peer(port);
    testsupport::PeerReply reply;
    EXPECT_TRUE(peer.request(testsupport::startCameraRequest(), &reply));
    EXPECT_EQ(reply.ofType(TYPE_BOITE).size(), 1u);
    p->signal(SIGTERM);
    EXPECT_EQ(exitStatus(*p), 0);
}

}  // namespace
