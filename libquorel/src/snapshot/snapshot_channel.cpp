#include "snapshot/snapshot_channel.h"

void SnapshotChannel::publish(std::shared_ptr<const Snapshot> snapshot) {
    std::lock_guard<std::mutex> guard(lock_);
    latest_.swap(snapshot);
    // The old snapshot, now in `snapshot`, is released after the lock.
}

std::shared_ptr<const Snapshot> SnapshotChannel::latest() const {
    std::lock_guard<std::mutex> guard(lock_);
    return latest_;
}
