/*
 * Turns running totals into rates by subtracting the totals kept from the previous sample; other
 * threads read just the two atomics.
 */
#include "serve/serving_statistics.h"

#include "trace/trace.h"

namespace quorel {

void ServingStatistics::sample(Clock::time_point now, std::uint64_t replies, std::uint64_t bytes,
                               int viewers) {
    const double seconds = std::chrono::duration<double>(now - since_).count();
    // Keeps the old base, so the next sample covers this call's counts too and nothing divides by
    // zero.
    if (seconds <= 0) return;
    const double repliesRate = double(replies - replies_) / seconds;
    const double bytesRate = double(bytes - bytes_) / seconds;
    repliesPerSecond_.store(repliesRate, std::memory_order_relaxed);
    bytesPerSecond_.store(bytesRate, std::memory_order_relaxed);
    since_ = now;
    replies_ = replies;
    bytes_ = bytes;
    trace(TRACE_STATISTICS, "%d viewers, %.0f replies/s, %.0f bytes/s sent", viewers, repliesRate, bytesRate);
}

}  // namespace quorel
