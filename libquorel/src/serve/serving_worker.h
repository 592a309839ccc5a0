// One serving thread: an event loop over its share of the viewers. Every
// worker also watches the listening socket and takes new viewers while it is
// free to, so busy workers take fewer.
#pragma once

#include <chrono>
#include <memory>
#include <thread>
#include <unordered_map>

#include "serve/viewer_connection.h"

struct ServingState;

class ServingWorker {
  public:
    using Clock = std::chrono::steady_clock;

    // Prepares the loop (epoll and wake descriptors); start() runs it. The
    // thread counts what it sends in the state's counters[index]; the one
    // that keepsStatistics also makes the server's rates once a second.
    ServingWorker(ServingState& state, int index, bool keepsStatistics);

    // Joins the thread if it runs, then closes the worker's viewers and
    // descriptors.
    ~ServingWorker();

    ServingWorker(const ServingWorker&) = delete;
    ServingWorker& operator=(const ServingWorker&) = delete;

    // Whether the descriptors could be made; false leaves the worker unused.
    bool ready() const { return epollFd_ >= 0 && wakeFd_ >= 0; }

    // Starts the thread. Returns false when no thread can be made.
    bool start();

    // Wakes the thread so that it looks at the stop flag and the bounds anew.
    void wake();

    // Joins the thread; call after setting the state's stop flag and waking.
    void join();

  private:
    void run();
    void acceptOne(Clock::time_point now);
    void listenAgain(bool on);
    void handle(int fd, unsigned events, Clock::time_point now);
    void watch(ViewerConnection& c);
    void dropConnection(int fd, const char* reason);
    bool replaceOne(Clock::time_point now);
    void checkDeadlines(Clock::time_point now);
    int waitMilliseconds(Clock::time_point now) const;
    void sampleStatistics(Clock::time_point now);

    ServingState& state_;
    ServingCounters& counters_;
    const bool keepsStatistics_;
    Clock::time_point nextStatistics_ = Clock::time_point::max();
    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
    std::unordered_map<int, std::unique_ptr<ViewerConnection>> viewers_;
    Clock::time_point nextCheck_ = Clock::time_point::max();
    Clock::time_point listenPausedUntil_ = Clock::time_point::max();
    bool listening_ = false;
};
