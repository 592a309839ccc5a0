#include "serve/serving_state.h"

#include "serve/serving_worker.h"
#include "serve/socket_util.h"

ServingState::~ServingState() {
    stopping.store(true);
    for (auto& w : workers) w->wake();
    for (auto& w : workers) w->join();
    workers.clear();
    closeDescriptor(listenFd);
}

std::uint64_t ServingState::totalReplies() const {
    std::uint64_t n = 0;
    for (const ServingCounters& c : counters) n += c.replies.load(std::memory_order_relaxed);
    return n;
}

std::uint64_t ServingState::totalBytes() const {
    std::uint64_t n = 0;
    for (const ServingCounters& c : counters) n += c.bytes.load(std::memory_order_relaxed);
    return n;
}

bool ServingState::admitAddress(std::uint32_t address) {
    const int limit = maxViewersPerAddress.load();
    std::lock_guard<std::mutex> hold(addressLock_);
    int& held = perAddress_[address];
    if (limit > 0 && held >= limit) {
        if (held == 0) perAddress_.erase(address);
        return false;
    }
    ++held;
    return true;
}

void ServingState::releaseAddress(std::uint32_t address) {
    std::lock_guard<std::mutex> hold(addressLock_);
    auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
}
