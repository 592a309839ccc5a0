// The serving loop: one thread that takes new viewers, gives each a thread
// of its own (a ViewerConnection's serve()), watches their bounds, ends those
// that miss them, joins the threads of those that have gone and makes the
// server's rates once a second. It owns every viewer's thread.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "serve/viewer_connection.h"

namespace quorel {

struct ServingState;

class ServingLoop {
  public:
    using Clock = std::chrono::steady_clock;

    // Prepares the loop (its wake descriptor); start() runs it.
    explicit ServingLoop(ServingState& state);

    // Stops the loop if it runs: ends every viewer, joins every thread and
    // closes the descriptors.
    ~ServingLoop();

    ServingLoop(const ServingLoop&) = delete;
    ServingLoop& operator=(const ServingLoop&) = delete;

    // Whether the wake descriptor could be made; false leaves the loop unused.
    bool ready() const { return wakeFd_ >= 0; }

    // Starts the thread. Returns false when no thread can be made.
    bool start();

    // Wakes the loop so that it looks at the stop flag, the bounds and the
    // viewers that have gone anew. Any thread.
    void wake();

    // Replies sent whole and bytes sent to every viewer so far. Any thread.
    std::uint64_t totalReplies() const;
    std::uint64_t totalBytes() const;

  private:
    struct Viewer {
        ServingLoop* loop = nullptr;
        std::unique_ptr<ViewerConnection> connection;
        pthread_t thread{};
        std::atomic<bool> finished{false};
    };

    void run();
    void acceptOne(Clock::time_point now);
    bool startViewer(Viewer& v);
    static void* serveViewer(void* viewer);
    void dropConnection(int fd, const char* reason);
    void joinFinished();
    bool replaceOne(Clock::time_point now);
    void checkDeadlines(Clock::time_point now);
    Clock::time_point latestNextCheck(Clock::time_point now) const;
    int waitMilliseconds(Clock::time_point now) const;
    void sampleStatistics(Clock::time_point now);

    ServingState& state_;
    int wakeFd_ = -1;
    std::thread thread_;
    // Written by the loop's thread only, under viewersLock_ so that the
    // totals can be read from any thread.
    std::unordered_map<int, std::unique_ptr<Viewer>> viewers_;
    std::uint64_t goneReplies_ = 0;
    std::uint64_t goneBytes_ = 0;
    mutable std::mutex viewersLock_;
    Clock::time_point nextCheck_ = Clock::time_point::max();
    Clock::time_point nextStatistics_ = Clock::time_point::max();
    Clock::time_point listenPausedUntil_ = Clock::time_point::max();
};

}  // namespace quorel
