/*
 * Gives read access to one published snapshot, answering with zero, false or an empty vector when
 * none is held. Planes, bodies and joints come out as runs pointing into the snapshot's own
 * chunks, so a run is valid only while something keeps that snapshot alive. The full record list
 * is instead a copy, independent of it.
 */
#include <quorel/frame.h>

#include <algorithm>

#include "snapshot/snapshot.h"

namespace quorel {

namespace {
// `first` counts the elements before each run: 100 bodies in chunks of 64 and 36 give runs
// starting at 0 and 64.
std::vector<RecordRun> runsOf(const std::vector<std::shared_ptr<const RecordChunk>>& chunks) {
    std::vector<RecordRun> runs;
    runs.reserve(chunks.size());
    std::size_t first = 0;
    for (const auto& chunk : chunks) {
        runs.push_back({chunk->records.data(), chunk->count(), first});
        first += chunk->count();
    }
    return runs;
}
}  // namespace

Frame::Frame() = default;
Frame::~Frame() = default;
Frame::Frame(const Frame&) = default;
Frame& Frame::operator=(const Frame&) = default;

bool Frame::empty() const {
    return !snapshot_;
}

std::uint64_t Frame::step() const {
    return snapshot_ ? snapshot_->steps : 0;
}

double Frame::time() const {
    return snapshot_ ? snapshot_->time : 0.0;
}

std::size_t Frame::planeCount() const {
    return snapshot_ ? snapshot_->planeCount() : 0;
}

std::size_t Frame::bodyCount() const {
    return snapshot_ ? snapshot_->bodyCount : 0;
}

std::size_t Frame::jointCount() const {
    return snapshot_ ? snapshot_->jointCount : 0;
}

std::vector<RecordRun> Frame::planes() const {
    if (!snapshot_ || !snapshot_->planes || !snapshot_->planes->count()) return {};
    return {RecordRun{snapshot_->planes->records.data(), snapshot_->planes->count(), 0}};
}

std::vector<RecordRun> Frame::bodies() const {
    return snapshot_ ? runsOf(snapshot_->bodies) : std::vector<RecordRun>();
}

std::vector<RecordRun> Frame::joints() const {
    return snapshot_ ? runsOf(snapshot_->joints) : std::vector<RecordRun>();
}

std::vector<std::uint8_t> Frame::records() const {
    return snapshot_ ? allRecords(*snapshot_) : std::vector<std::uint8_t>();
}

bool Frame::bodySphere(std::size_t index, BoundingSphere& sphere) const {
    if (!snapshot_ || index >= snapshot_->bodyCount) return false;
    // Body 70 is record 6 of chunk 1, its sphere the floats 24 to 27.
    const std::size_t c = index / SNAPSHOT_CHUNK_SIZE, i = index % SNAPSHOT_CHUNK_SIZE;
    if (c >= snapshot_->bodies.size()) return false;
    const auto& spheres = snapshot_->bodies[c]->spheres;
    // A chunk may hold no sphere for this record; `sphere` is then left untouched.
    if (spheres.size() < 4 * (i + 1)) return false;
    const float* s = spheres.data() + 4 * i;
    sphere.center = Vec3{s[0], s[1], s[2]};
    sphere.radius = s[3];
    return true;
}

// Compares which snapshot is held, not its content; two empty frames are the same.
bool Frame::sameAs(const Frame& other) const {
    return snapshot_ == other.snapshot_;
}

}  // namespace quorel
