// Where a universe publishes its snapshots and where its servers read them.
// Shared by ownership: a server keeps it alive after the universe is gone.
#pragma once

#include <memory>
#include <mutex>

#include "snapshot/snapshot.h"

class SnapshotChannel {
  public:
    // Makes the latest snapshot `snapshot`; readers see either the old one or
    // this one whole.
    void publish(std::shared_ptr<const Snapshot> snapshot);

    // The latest published snapshot, or null before the first.
    std::shared_ptr<const Snapshot> latest() const;

  private:
    mutable std::mutex lock_;
    std::shared_ptr<const Snapshot> latest_;
};
