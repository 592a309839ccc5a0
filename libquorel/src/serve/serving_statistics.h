// The server's rates, made once a second from what it has sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quorel {

// Rates over the last second, made by the serving loop from the totals of
// every viewer and read by any thread.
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

}  // namespace quorel
