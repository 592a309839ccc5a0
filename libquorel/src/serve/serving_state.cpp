/*
 * Keeps the viewer count of each address and sets the order of shutdown. Each successful
 * admitAddress needs one releaseAddress, or the address stays charged. Totals are 0 while no loop
 * exists.
 */
#include "serve/serving_state.h"

#include "serve/serving_loop.h"
#include "serve/socket_util.h"

namespace quorel {

ServingState::ServingState() = default;

ServingState::~ServingState() {
    stopping.store(true);
    if (loop) loop->wake();
    // Destroying the loop joins its threads, which use this state, so this comes before the
    // descriptor closes.
    loop.reset();
    closeDescriptor(listenFd);
}

std::uint64_t ServingState::totalReplies() const {
    return loop ? loop->totalReplies() : 0;
}

std::uint64_t ServingState::totalBytes() const {
    return loop ? loop->totalBytes() : 0;
}

bool ServingState::admitAddress(std::uint32_t address) {
    const int limit = maxViewersPerAddress.load();
    std::lock_guard<std::mutex> hold(addressLock_);
    int& held = perAddress_[address];
    // With a limit of 2 a third viewer is refused; 0 or less means no limit.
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

}  // namespace quorel
