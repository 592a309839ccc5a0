#include "snapshot/snapshot.h"

#include <limits>
#include <mutex>

#include "cull/cull_index.h"

struct Snapshot::IndexSlot {
    std::once_flag made;
    std::unique_ptr<const CullIndex> index;
};

namespace {

void append(std::vector<std::uint8_t>& out, const RecordChunk& chunk) {
    out.insert(out.end(), chunk.records.begin(), chunk.records.end());
}

// Appends a sphere for each record of the chunks: the chunk's own, or one
// that meets every volume.
void appendSpheres(std::vector<float>& out, const std::vector<std::shared_ptr<const RecordChunk>>& chunks) {
    const float anywhere[SPHERE_FLOATS] = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0};
    for (const auto& chunk : chunks) {
        const std::size_t held = std::min(chunk->count(), chunk->spheres.size() / SPHERE_FLOATS);
        out.insert(out.end(), chunk->spheres.begin(), chunk->spheres.begin() + held * SPHERE_FLOATS);
        for (std::size_t i = held; i < chunk->count(); ++i) out.insert(out.end(), anywhere, anywhere + SPHERE_FLOATS);
    }
}

}  // namespace

Snapshot::Snapshot() : index_(std::make_shared<IndexSlot>()) {}

const CullIndex& Snapshot::cullIndex() const {
    IndexSlot& slot = *index_;
    std::call_once(slot.made, [this, &slot] {
        std::vector<float> spheres;
        spheres.reserve((bodyCount + jointCount) * SPHERE_FLOATS);
        appendSpheres(spheres, bodies);
        appendSpheres(spheres, joints);
        slot.index = std::make_unique<const CullIndex>(spheres.data(), spheres.size() / SPHERE_FLOATS);
    });
    return *slot.index;
}

std::vector<std::uint8_t> allRecords(const Snapshot& snapshot) {
    std::vector<std::uint8_t> out;
    if (snapshot.planes) append(out, *snapshot.planes);
    for (const auto& chunk : snapshot.bodies) append(out, *chunk);
    for (const auto& chunk : snapshot.joints) append(out, *chunk);
    return out;
}
