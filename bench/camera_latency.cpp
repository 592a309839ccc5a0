// Camera latency: how long a viewer takes to ask the server about a view the
// user has just turned to. Sits between one viewer and its server on
// 127.0.0.1, passing every byte through unchanged and noting when each
// request arrives; holds the left button down in the viewer's window
// (xdotool) and then moves the pointer by a few pixels at a time (a drag, as
// the user's hand makes it), timing each move from just before the pointer
// moves to the first request that differs from the one before the move.
//
// Usage: bench_camera_latency SERVER_PORT WINDOW_NAME TRIALS
// Prints "port P" once it listens (the viewer is started on P), then, once
// the trials are done, "latency_median_ms M latency_max_ms X trials N" and
// ends. $DISPLAY names the display.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "screenshot.h"
#include "xdotool.h"

using namespace quorel;

namespace {

using Clock = std::chrono::steady_clock;
using Request = std::array<std::uint8_t, FRUSTUM_WIRE_SIZE>;

constexpr auto kDeadline = std::chrono::seconds(30);
// Pixels a move turns the camera by (a degree a pixel).
constexpr int kStep = 4;

// What the requests passed on so far tell.
struct Requests {
    std::mutex lock;
    std::condition_variable arrived;
    unsigned long count = 0;
    Request last{};
    Clock::time_point lastAt{};
    bool ended = false;
};

Requests requests;

// Viewer to server: whole requests, each noted as it arrives.
void passRequests(int viewer, int server) {
    Request r;
    while (bench::recvAll(viewer, r.data(), r.size())) {
        const Clock::time_point at = Clock::now();
        {
            std::lock_guard<std::mutex> hold(requests.lock);
            requests.last = r;
            requests.lastAt = at;
            ++requests.count;
        }
        requests.arrived.notify_all();
        if (!bench::sendAll(server, r.data(), r.size())) break;
    }
    {
        std::lock_guard<std::mutex> hold(requests.lock);
        requests.ended = true;
    }
    requests.arrived.notify_all();
    ::shutdown(server, SHUT_RDWR);
}

// Server to viewer: the bytes as they come.
void passReplies(int server, int viewer) {
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        const ssize_t n = ::recv(server, chunk.data(), chunk.size(), 0);
        if (n <= 0 || !bench::sendAll(viewer, chunk.data(), static_cast<std::size_t>(n))) break;
    }
    ::shutdown(viewer, SHUT_RDWR);
}

// Waits until `count` requests have arrived; false on a timeout or an end.
bool waitForCount(unsigned long count) {
    std::unique_lock<std::mutex> hold(requests.lock);
    return requests.arrived.wait_for(hold, kDeadline, [&] {
        return requests.ended || requests.count >= count;
    }) && !requests.ended;
}

// Moves the pointer by dx and returns how long the first request that
// differs from the latest one before the move took to arrive, in ms; a
// negative figure when none came.
double timedMove(Display* display, int dx) {
    Request before;
    unsigned long seen;
    {
        std::lock_guard<std::mutex> hold(requests.lock);
        before = requests.last;
        seen = requests.count;
    }
    const Clock::time_point start = Clock::now();
    XWarpPointer(display, None, None, 0, 0, 0, 0, dx, 0);
    XFlush(display);
    std::unique_lock<std::mutex> hold(requests.lock);
    const bool carried = requests.arrived.wait_for(hold, kDeadline, [&] {
        return requests.ended || (requests.count > seen && requests.last != before);
    });
    if (!carried || requests.ended) return -1;
    return std::chrono::duration<double, std::milli>(requests.lastAt - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SERVER_PORT WINDOW_NAME TRIALS\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const auto serverPort = static_cast<std::uint16_t>(std::strtol(argv[1], nullptr, 10));
    const std::string name = argv[2];
    const long trials = std::strtol(argv[3], nullptr, 10);
    const char* displayName = std::getenv("DISPLAY");
    if (displayName == nullptr || trials <= 0) {
        std::fprintf(stderr, "%s: needs $DISPLAY and a positive trial count\n", argv[0]);
        return 2;
    }
    std::uint16_t port = 0;
    const int listener = bench::listenLoopback(&port);
    if (listener < 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("port %u\n", port);
    std::fflush(stdout);
    const int viewer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = viewer < 0 ? -1 : bench::connectLoopback(serverPort);
    if (server < 0) {
        std::fprintf(stderr, "%s: no viewer, or no server on port %u\n", argv[0], serverPort);
        return 1;
    }
    std::thread up(passRequests, viewer, server);
    std::thread down(passReplies, server, viewer);

    int status = 1;
    Display* display = XOpenDisplay(displayName);
    unsigned long window = 0;
    for (auto start = Clock::now(); window == 0 && Clock::now() - start < kDeadline;) {
        window = testsupport::findWindowByName(displayName, name);
        if (window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The viewer asks at a frame's pace once its window shows: a few
    // requests in, the press lands on a window that takes events.
    if (display != nullptr && window != 0 && waitForCount(3) &&
        testsupport::xdotool(displayName, {"mousemove", "--sync", "--window", std::to_string(window), "300",
                                           "300", "mousedown", "1"})) {
        std::vector<double> ms;
        for (long i = 0; i < trials; ++i) {
            // A few requests after the last move, so that each move starts
            // from a viewer at rest again.
            unsigned long now;
            {
                std::lock_guard<std::mutex> hold(requests.lock);
                now = requests.count;
            }
            if (!waitForCount(now + 3)) break;
            const double t = timedMove(display, i % 2 == 0 ? kStep : -kStep);
            if (t < 0) break;
            ms.push_back(t);
        }
        testsupport::xdotool(displayName, {"mouseup", "1"});
        if (static_cast<long>(ms.size()) == trials) {
            std::sort(ms.begin(), ms.end());
            std::printf("latency_median_ms %.3f latency_max_ms %.3f trials %zu\n", ms[ms.size() / 2],
                        ms.back(), ms.size());
            std::fflush(stdout);
            status = 0;
        } else {
            std::fprintf(stderr, "%s: %zu of %ld moves reached the server\n", argv[0], ms.size(), trials);
        }
    } else {
        std::fprintf(stderr, "%s: no window named %s, or no requests\n", argv[0], name.c_str());
    }
    if (display != nullptr) XCloseDisplay(display);
    ::shutdown(viewer, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    up.join();
    down.join();
    ::close(viewer);
    ::close(server);
    ::close(listener);
    return status;
}
