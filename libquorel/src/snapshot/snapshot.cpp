#include "snapshot/snapshot.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "cull/cull_index.h"

namespace quorel {

struct Snapshot::IndexSlot {
    std::once_flag made;
    std::atomic<bool> built{false};
    std::shared_ptr<const CullIndex> index;  // written once, before `built`
    std::vector<ChunkRecords> bodyRecords;
    std::vector<std::uint8_t> bodyBlock;  // the bodies' records, SNAPSHOT_CHUNK_SIZE slots a chunk
    // The index whose order to keep, until this one is made.
    std::mutex hintLock;
    std::shared_ptr<const CullIndex> hint;

    // This slot's index when made, else the one it would keep the order of.
    std::shared_ptr<const CullIndex> latestIndex() {
        if (built.load(std::memory_order_acquire)) return index;
        std::lock_guard<std::mutex> guard(hintLock);
        return hint;
    }
};

namespace {

void append(std::vector<std::uint8_t>& out, const RecordChunk& chunk) {
    out.insert(out.end(), chunk.records.begin(), chunk.records.end());
}

// Appends `count` spheres, element i's taken from record i % size of chunk
// i / size of `chunks`: the chunk's own, or one that meets every volume
// where the chunk has none.
void appendSpheres(std::vector<float>& out, const std::vector<std::shared_ptr<const RecordChunk>>& chunks,
                   std::size_t count) {
    const float anywhere[SPHERE_FLOATS] = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0};
    for (std::size_t first = 0, c = 0; first < count; first += SNAPSHOT_CHUNK_SIZE, ++c) {
        const std::size_t n = std::min(SNAPSHOT_CHUNK_SIZE, count - first);
        const std::size_t held =
            c < chunks.size() ? std::min(n, chunks[c]->spheres.size() / SPHERE_FLOATS) : 0;
        if (held > 0)
            out.insert(out.end(), chunks[c]->spheres.begin(),
                       chunks[c]->spheres.begin() + held * SPHERE_FLOATS);
        for (std::size_t i = held; i < n; ++i) out.insert(out.end(), anywhere, anywhere + SPHERE_FLOATS);
    }
}

}  // namespace

Snapshot::Snapshot() : index_(std::make_shared<IndexSlot>()) {}

Snapshot::IndexSlot& Snapshot::madeIndex() const {
    IndexSlot& slot = *index_;
    // Once built, the slot is read without call_once, whose every call
    // prepares its callable (in thread-local storage) before looking.
    if (slot.built.load(std::memory_order_acquire)) return slot;
    std::call_once(slot.made, [this, &slot] {
        std::vector<float> spheres;
        spheres.reserve((bodyCount + jointCount) * SPHERE_FLOATS);
        appendSpheres(spheres, bodies, bodyCount);
        appendSpheres(spheres, joints, jointCount);
        std::shared_ptr<const CullIndex> like;
        {
            std::lock_guard<std::mutex> guard(slot.hintLock);
            like.swap(slot.hint);
        }
        slot.index =
            std::make_shared<const CullIndex>(spheres.data(), spheres.size() / SPHERE_FLOATS, like.get());
        slot.bodyBlock.resize(bodies.size() * SNAPSHOT_CHUNK_SIZE * ELEMENT_WIRE_SIZE);
        for (std::size_t c = 0; c < bodies.size(); ++c) {
            const std::size_t n = std::min(SNAPSHOT_CHUNK_SIZE, bodies[c]->count());
            std::uint8_t* at = slot.bodyBlock.data() + c * SNAPSHOT_CHUNK_SIZE * ELEMENT_WIRE_SIZE;
            std::copy_n(bodies[c]->records.data(), n * ELEMENT_WIRE_SIZE, at);
            slot.bodyRecords.push_back({at, n});
        }
        slot.built.store(true, std::memory_order_release);
    });
    return slot;
}

void Snapshot::followIndexOf(const Snapshot& earlier) {
    std::shared_ptr<const CullIndex> like = earlier.index_->latestIndex();
    std::lock_guard<std::mutex> guard(index_->hintLock);
    index_->hint = std::move(like);
}

const std::shared_ptr<const CullIndex>& Snapshot::cullIndex() const {
    return madeIndex().index;
}

const std::vector<Snapshot::ChunkRecords>& Snapshot::bodyRecords() const {
    return madeIndex().bodyRecords;
}

std::vector<std::uint8_t> allRecords(const Snapshot& snapshot) {
    std::vector<std::uint8_t> out;
    if (snapshot.planes) append(out, *snapshot.planes);
    for (const auto& chunk : snapshot.bodies) append(out, *chunk);
    for (const auto& chunk : snapshot.joints) append(out, *chunk);
    return out;
}

}  // namespace quorel
