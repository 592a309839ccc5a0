/*
 * Keeps the newest snapshot behind one pointer that publish() replaces and readers copy, each
 * holding lock_ just for that. Observers have a lock of their own, taken before lock_ where both
 * are needed. observed_ mirrors whether the observer list has entries, so that publishing to none
 * skips that lock.
 */
#include "snapshot/snapshot_channel.h"

#include <algorithm>

namespace quorel {

void SnapshotChannel::publish(std::shared_ptr<const Snapshot> snapshot) {
    if (observed_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> observing(observersLock_);
        std::shared_ptr<const Snapshot> old;  // released out of the snapshot lock
        {
            std::lock_guard<std::mutex> guard(lock_);
            old = std::move(latest_);
            latest_ = snapshot;
        }
        // lock_ is free by now, so an observer may call latest(); adding or removing an observer
        // from inside published() would deadlock on observersLock_.
        for (const auto& o : observers_) o->published(snapshot);
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    latest_.swap(snapshot);
    // The old snapshot, now in `snapshot`, is released after the lock.
}

void SnapshotChannel::addObserver(std::shared_ptr<SnapshotObserver> observer) {
    std::lock_guard<std::mutex> observing(observersLock_);
    observers_.push_back(std::move(observer));
    observed_.store(true, std::memory_order_release);
}

void SnapshotChannel::removeObserver(const SnapshotObserver* observer) {
    std::lock_guard<std::mutex> observing(observersLock_);
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [&](const auto& o) { return o.get() == observer; }),
                     observers_.end());
    observed_.store(!observers_.empty(), std::memory_order_release);
}

std::shared_ptr<const Snapshot> SnapshotChannel::latest() const {
    std::lock_guard<std::mutex> guard(lock_);
    return latest_;
}

}  // namespace quorel
