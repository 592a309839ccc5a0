// Many polite viewers at once: K connections, each asking for the scene from
// the viewer's start-up camera again and again, as fast as the server
// answers, each in a thread of its own.
//
// Usage: bench_viewers PORT K SECONDS
// Prints "ready" once every connection has had a reply, then after SECONDS
// more "connections K replies_min M replies_total T bytes_per_reply B", the
// replies counted over those SECONDS. Exits 1 when a connection fails.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback.h"
#include "viewer_peer.h"

namespace {

// One connection and the thread that drives it.
struct Viewer {
    int fd = -1;
    std::atomic<long> replies{0};
    std::atomic<bool> failed{false};
    std::atomic<std::size_t> bytes{0};
    std::thread thread;
};

// Shared by the viewers' threads and main: how many have had a reply.
struct Start {
    std::mutex lock;
    std::condition_variable changed;
    int served = 0;
    int failed = 0;
};

void drive(Viewer* v, Start* start, const std::uint8_t* request, const std::atomic<bool>* stopping) {
    std::vector<std::uint8_t> buffer;
    while (!stopping->load()) {
        long n = -1;
        if (bench::sendAll(v->fd, request, FRUSTUM_WIRE_SIZE)) n = bench::readReply(v->fd, buffer);
        if (n < 0) {
            if (!stopping->load()) v->failed = true;
            break;
        }
        v->bytes = COUNT_WIRE_SIZE + buffer.size();
        if (v->replies.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> hold(start->lock);
            ++start->served;
            start->changed.notify_all();
        }
    }
    if (v->failed) {
        std::lock_guard<std::mutex> hold(start->lock);
        ++start->failed;
        start->changed.notify_all();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT K SECONDS\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const auto port = static_cast<std::uint16_t>(std::strtol(argv[1], nullptr, 10));
    const int k = std::atoi(argv[2]);
    const double seconds = std::strtod(argv[3], nullptr);
    std::uint8_t request[FRUSTUM_WIRE_SIZE];
    encodeFrustum(testsupport::startCameraRequest(), request);

    std::vector<std::unique_ptr<Viewer>> viewers;
    Start start;
    std::atomic<bool> stopping{false};
    for (int i = 0; i < k; ++i) {
        viewers.push_back(std::make_unique<Viewer>());
        Viewer* v = viewers.back().get();
        v->fd = bench::connectLoopback(port);
        if (v->fd < 0) {
            v->failed = true;
            ++start.failed;
            continue;
        }
        v->thread = std::thread(drive, v, &start, request, &stopping);
    }
    bool ready;
    {
        std::unique_lock<std::mutex> hold(start.lock);
        ready = start.changed.wait_for(hold, std::chrono::seconds(60), [&] {
            return start.failed > 0 || start.served == k;
        }) && start.failed == 0;
    }
    std::vector<long> before;
    for (const auto& v : viewers) before.push_back(v->replies.load());
    if (ready) {
        std::printf("ready\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));  // the measured interval
    }
    long least = -1, total = 0;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        const long got = viewers[i]->replies.load() - before[i];
        least = least < 0 ? got : std::min(least, got);
        total += got;
        bytes = std::max(bytes, viewers[i]->bytes.load());
    }
    stopping = true;
    for (const auto& v : viewers)
        if (v->fd >= 0) ::shutdown(v->fd, SHUT_RDWR);
    for (const auto& v : viewers) {
        if (v->thread.joinable()) v->thread.join();
        if (v->fd >= 0) ::close(v->fd);
    }
    if (!ready) {
        std::fprintf(stderr, "%s: not every connection was served (%d failed)\n", argv[0], start.failed);
        return 1;
    }
    std::printf("connections %d replies_min %ld replies_total %ld bytes_per_reply %zu\n", k, least, total,
                bytes);
    return 0;
}
