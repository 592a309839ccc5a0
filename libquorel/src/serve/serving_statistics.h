// The figures a server's threads count, and the rates made of them once a
// second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// What one serving thread has sent since the server was made. Written by that
// thread only, read by any: each on a cache line of its own, so that threads
// counting never share one.
struct alignas(64) ServingCounters {
    std::atomic<std::uint64_t> replies{0};
    std::atomic<std::uint64_t> bytes{0};

    // Adds n to a figure of this thread's own: no other thread writes it, so
    // a load and a store do, without a locked instruction.
    static void add(std::atomic<std::uint64_t>& figure, std::uint64_t n) {
        figure.store(figure.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
};

// Rates over the last second, made by one serving thread from every thread's
// counters and read by any thread.
class ServingStatistics {
  public:
    using Clock = std::chrono::steady_clock;

    // Starts the first second at `now`.
    explicit ServingStatistics(Clock::time_point now) : since_(now) {}

    // Makes the rates of the time since the last call (or since made) from
    // the totals replies and bytes, and traces them at the statistics level
    // with `viewers`. Called by one thread, about once a second.
    void sample(Clock::time_point now, std::uint64_t replies, std::uint64_t bytes, int viewers);

    // Replies and bytes a second over the last sample's time; 0 before it.
    double repliesPerSecond() const { return repliesPerSecond_.load(std::memory_order_relaxed); }
    double bytesPerSecond() const { return bytesPerSecond_.load(std::memory_order_relaxed); }

    // How often sample() is to be called.
    static constexpr std::chrono::seconds PERIOD{1};

  private:
    Clock::time_point since_;
    std::uint64_t replies_ = 0;
    std::uint64_t bytes_ = 0;
    std::atomic<double> repliesPerSecond_{0.0};
    std::atomic<double> bytesPerSecond_{0.0};
};
