// Where a universe publishes its snapshots and where its servers read them.
// Shared by ownership: a server keeps it alive after the universe is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "snapshot/snapshot.h"

namespace quorel {

// Told of every snapshot published on a channel, in the publishing thread
// (the simulation's), right after it is published: it must return quickly,
// never wait on a disk or a socket, and never publish.
class SnapshotObserver {
  public:
    virtual ~SnapshotObserver() = default;
    virtual void published(const std::shared_ptr<const Snapshot>& snapshot) = 0;
};

class SnapshotChannel {
  public:
    // Makes the latest snapshot `snapshot`; readers see either the old one or
    // this one whole.
    void publish(std::shared_ptr<const Snapshot> snapshot);

    // The latest published snapshot, or null before the first.
    std::shared_ptr<const Snapshot> latest() const;

    // Adds an observer of the snapshots published from now on.
    void addObserver(std::shared_ptr<SnapshotObserver> observer);

    // Removes an observer; when it returns, no call to it is in progress or
    // will be made.
    void removeObserver(const SnapshotObserver* observer);

  private:
    mutable std::mutex lock_;
    std::shared_ptr<const Snapshot> latest_;
    // Held while observers are told, so that removal waits for them.
    std::mutex observersLock_;
    std::vector<std::shared_ptr<SnapshotObserver>> observers_;
    std::atomic<bool> observed_{false};
};

}  // namespace quorel
