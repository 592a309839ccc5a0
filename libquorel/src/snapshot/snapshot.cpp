#include "snapshot/snapshot.h"

namespace {

void append(std::vector<std::uint8_t>& out, const RecordChunk& chunk) {
    out.insert(out.end(), chunk.records.begin(), chunk.records.end());
}

}  // namespace

std::vector<std::uint8_t> allRecords(const Snapshot& snapshot) {
    std::vector<std::uint8_t> out;
    if (snapshot.planes) append(out, *snapshot.planes);
    for (const auto& chunk : snapshot.bodies) append(out, *chunk);
    for (const auto& chunk : snapshot.joints) append(out, *chunk);
    return out;
}
