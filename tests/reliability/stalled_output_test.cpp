// A server tracing every request into a standard output that nobody reads
// (a pipe whose reader has stopped): serving goes on, and once the output
// drains again the lines lost are counted there.
#include <gtest/gtest.h>
#include <quorel/quorel.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bad_peer.h"
#include "resources.h"
#include "scenes.h"
#include "trace/trace_output.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using testsupport::waitUntil;

constexpr auto GENEROUS = 30s;

// Puts a pipe on standard output for the life of the object. Nobody reads it
// until drain() is called; from then on a thread reads everything into text().
class StalledStdout {
  public:
    StalledStdout() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        int fds[2];
        ok_ = saved_ >= 0 && ::pipe(fds) == 0;
        if (!ok_) return;
        readEnd_ = fds[0];
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
    }
    ~StalledStdout() {
        if (!ok_) return;
        drain();
        traceOutputFlush(5s);
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);  // the pipe's last writer goes: the reader ends
        ::close(saved_);
        reader_.join();
        ::close(readEnd_);
    }
    bool ok() const { return ok_; }

    void drain() {
        if (reader_.joinable()) return;
        reader_ = std::thread([this] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(readEnd_, buf, sizeof buf)) > 0) {
                std::lock_guard<std::mutex> hold(lock_);
                text_.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    std::string text() {
        std::lock_guard<std::mutex> hold(lock_);
        return text_;
    }

  private:
    bool ok_ = false;
    int saved_ = -1;
    int readEnd_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::string text_;
};

TEST(StalledOutput, ServerTracingEveryRequestIntoAPipeNobodyReadsKeepsServingAPoliteViewer) {
    World universe;
    EXPECT_TRUE(universe.setGravity(0.0, 0.0, -9.81).ok());
    testsupport::Scene scene = testsupport::buildDemoScene(universe);
    ServerOptions options;
    options.bindAddress = "127.0.0.1";
    std::string traced;
    {
        StalledStdout output;
        ASSERT_TRUE(output.ok());
        // The level is written before the universe's thread starts and read
        // back after it stops, as the level's contract asks.
        const int level = logLevel();
        setLogHandler(5);
        EXPECT_TRUE(universe.start().ok());
        options.port = 0;
        auto server = std::make_unique<Server>(universe, options);
        ASSERT_TRUE(server->ok());
        // Nothing is checked while the output stalls: a failure written then
        // would wait on the pipe too.
        std::uint64_t replies = 0;
        bool served = true;
        {
            // A storm of connections, each traced as it comes and goes.
            std::vector<std::unique_ptr<testsupport::BadPeer>> storm;
            for (int i = 0; i < 4; ++i)
                storm.push_back(std::make_unique<testsupport::BadPeer>(
                    testsupport::BadBehaviour::ConnectAndClose, server->port()));
            // Far more lines than the pipe and the trace buffer hold.
            testsupport::ViewerPeer polite(server->port(), 10s);
            for (int i = 0; i < 5000 && served; ++i)
                served = polite.request(testsupport::startCameraRequest());
            replies = polite.replies();
            output.drain();
        }
        const std::uint64_t steps = universe.steps();
        const bool stepped = waitUntil([&] { return universe.steps() > steps + 5; }, GENEROUS);
        const bool countedDrops = waitUntil(
            [&] { return output.text().find(" trace lines dropped\n") != std::string::npos; }, GENEROUS);
        EXPECT_TRUE(served) << "after " << replies << " replies";
        EXPECT_TRUE(stepped);
        EXPECT_TRUE(countedDrops);
        server.reset();
        universe.stop();
        setLogHandler(level);
        traced = output.text();
    }
    // Every line is whole and in the trace's own format.
    std::size_t at = 0, lines = 0;
    while (at < traced.size()) {
        const std::size_t end = traced.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a line cut short";
        ASSERT_EQ(traced.compare(at, 8, "Debug : "), 0) << traced.substr(at, end - at);
        at = end + 1;
        ++lines;
    }
    EXPECT_GT(lines, 100u);
}

}  // namespace
