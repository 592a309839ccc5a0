// Builds the snapshots of one universe, reusing what did not change.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/slot_table.h"
#include "sim/states.h"
#include "snapshot/snapshot.h"

namespace quorel {

class SnapshotBuilder {
  public:
    SnapshotBuilder();
    ~SnapshotBuilder();
    SnapshotBuilder(const SnapshotBuilder&) = delete;
    SnapshotBuilder& operator=(const SnapshotBuilder&) = delete;

    // Builds the snapshot of the objects' current state, their tables
    // compacted (no NO_SLOT in their orders). A chunk of bodies is re-encoded
    // only where a body is awake, was awake at its last encoding, or was
    // changed through the library; a body that only moved in the order
    // (bodies before it were removed) has its record copied from the previous
    // snapshot; other chunks are shared with it. Writes what it remembers of
    // each body and hinge into their states. Called with the universe's lock
    // held.
    std::shared_ptr<const Snapshot> build(SlotTable<BodyState>& bodies, const SlotTable<PlaneState>& planes,
                                          SlotTable<JointState>& joints, std::uint64_t steps, double time);

    // The previous snapshot again, under a new step count and time; for when
    // nothing can have moved. Only after a build.
    std::shared_ptr<const Snapshot> restamp(std::uint64_t steps, double time);

    // Number of bodies found awake by the last build.
    std::size_t awake() const { return awake_; }

    // Makes the next build encode everything: planes or joints were added or
    // removed, or bodies may have been moved behind the library's back.
    void invalidate() { previous_.reset(); }

  private:
    // Chunks no snapshot holds any more, kept to be rewritten by later builds
    // instead of freeing them and allocating anew. Chunks are given back from
    // any thread (by their deleter); only the builder takes them.
    class ChunkPool {
      public:
        // Keeps `chunk` while fewer than the limit are kept, else frees it.
        void give(RecordChunk* chunk);
        // A kept chunk, or null when there is none.
        std::unique_ptr<RecordChunk> take();
        // At most `limit` chunks are kept from now on.
        void setLimit(std::size_t limit);

      private:
        std::mutex lock_;
        std::vector<std::unique_ptr<RecordChunk>> free_;
        std::size_t limit_ = 0;
    };

    // The deleter of the chunks the builder makes: gives the chunk back to
    // the pool, or frees it once the builder is gone.
    struct GiveBack {
        std::weak_ptr<ChunkPool> pool;
        void operator()(RecordChunk* chunk) const;
    };

    // A chunk for `count` bodies (or joints), from the pool when it has one;
    // its records, and spheres or links, are sized but not written.
    std::shared_ptr<RecordChunk> newChunk(std::size_t count, bool bodies);
    std::shared_ptr<const RecordChunk> buildPlanes(const SlotTable<PlaneState>& planes);
    std::shared_ptr<const RecordChunk> bodyChunk(SlotTable<BodyState>& bodies, std::size_t first,
                                                 const RecordChunk* old);
    std::shared_ptr<const RecordChunk> jointChunk(SlotTable<JointState>& joints,
                                                  const SlotTable<BodyState>& bodies, std::size_t first,
                                                  const RecordChunk* old);

    std::shared_ptr<ChunkPool> pool_;
    std::shared_ptr<const Snapshot> previous_;
    std::uint64_t contents_ = 0;  // the last content number given
    std::vector<std::uint8_t> moved_;
    std::size_t awake_ = 0;
};

}  // namespace quorel
