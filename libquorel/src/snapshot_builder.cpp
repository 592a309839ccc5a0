/*
 * Encodes bodies, planes and joints into a Snapshot, sharing with the previous one the chunks in
 * which nothing changed. build() does the bodies first, as bodyChunk() fills moved_, from which
 * jointChunk() learns whose bodies changed; previous_ is replaced last, since both still take
 * earlier chunks from it. A chunk of an earlier snapshot is not written to: the first change in it
 * makes a copy. What was last encoded of a body is noted in the body itself (encodedAt_,
 * encodedAwake_, dirty_), so a build changes the objects too.
 */
#include "snapshot_builder.h"

#include <algorithm>
#include <cmath>

#include "charniere.h"
#include "gd_objet.h"
#include "plan.h"

namespace {

// Bounding spheres are kept in floats; this margin, relative to the size of
// the numbers, keeps rounding from ever cutting a sphere short.
constexpr double SPHERE_MARGIN = 1e-5;

void encodeInto(const element_s& e, RecordChunk& chunk, std::size_t i) {
    encodeElement(e, chunk.records.data() + i * ELEMENT_WIRE_SIZE);
}

void sphereInto(const element_s& e, double radius, RecordChunk& chunk, std::size_t i) {
    float* s = chunk.spheres.data() + i * SPHERE_FLOATS;
    // The margin grows with the coordinates, as float rounding does: at (100, 0, 0) with radius 1,
    // size is 101 and the stored radius about 1.00101, while floats near 100 are less than 0.00001
    // apart.
    double size = std::fabs(e.position[0]) + std::fabs(e.position[1]) + std::fabs(e.position[2]) + radius;
    for (int k = 0; k < 3; ++k) s[k] = static_cast<float>(e.position[k]);
    s[3] = static_cast<float>(radius + SPHERE_MARGIN * size);
}

// The chunk `old` when it has `count` records, else a fresh chunk of that size.
std::shared_ptr<RecordChunk> startChunk(const RecordChunk* old, std::size_t count, bool spheres) {
    // The copy brings along the records the caller skips, so just the changed ones need writing.
    if (old && old->count() == count) return std::make_shared<RecordChunk>(*old);
    auto chunk = std::make_shared<RecordChunk>();
    chunk->records.assign(count * ELEMENT_WIRE_SIZE, 0);
    if (spheres)
        chunk->spheres.assign(count * SPHERE_FLOATS, 0.0f);
    else
        chunk->links.assign(count * JOINT_LINKS, -1);
    return chunk;
}

const RecordChunk* oldChunk(const std::vector<std::shared_ptr<const RecordChunk>>* chunks, std::size_t c) {
    if (!chunks || c >= chunks->size()) return nullptr;
    return (*chunks)[c].get();
}

}  // namespace

std::shared_ptr<const RecordChunk> SnapshotBuilder::buildPlanes(const std::vector<Plan*>& planes) {
    auto chunk = std::make_shared<RecordChunk>();
    for (const Plan* p : planes) {
        if (!p->served()) continue;
        chunk->records.resize(chunk->records.size() + ELEMENT_WIRE_SIZE);
        encodeInto(p->record(), *chunk, chunk->count() - 1);
    }
    return chunk;
}

std::shared_ptr<const RecordChunk> SnapshotBuilder::bodyChunk(const std::vector<GD_Objet*>& bodies,
                                                              std::size_t first, const RecordChunk* old) {
    const std::size_t count = std::min(SNAPSHOT_CHUNK_SIZE, bodies.size() - first);
    const bool reuse = old && old->count() == count;
    // Unless the old chunk has this chunk's size, every record is written.
    std::shared_ptr<RecordChunk> chunk = reuse ? nullptr : startChunk(nullptr, count, true);
    for (std::size_t i = 0; i < count; ++i) {
        GD_Objet* o = bodies[first + i];
        const std::size_t at = first + i;
        const bool awake = dBodyIsEnabled(o->body) != 0;
        awake_ += awake;
        // Without a previous snapshot there is no chunk to copy from, so encodedAt_ is disregarded
        // and the body encoded anew.
        const std::size_t was = previous_ ? o->encodedAt_ : GD_Objet::NOT_ENCODED;
        o->encodedAt_ = at;
        // Testing encodedAwake_ as well gets a body that has just gone to sleep encoded once more,
        // so that its final state is recorded.
        const bool same = was != GD_Objet::NOT_ENCODED && !o->dirty_ && !awake && !o->encodedAwake_;
        if (same && reuse && was == at) continue;
        // Reached without a chunk only when the old one has this size, so the records skipped so
        // far come with the copy.
        if (!chunk) chunk = startChunk(old, count, true);
        if (same) {
            // Moved up by removals before it: its record is copied, not read again.
            const RecordChunk& from = *previous_->bodies[was / SNAPSHOT_CHUNK_SIZE];
            // With body 10 removed, body 70 becomes body 69: record 70 % 64 = 6 of old chunk 1 is
            // copied to record 5 of the new chunk 1.
            const std::size_t j = was % SNAPSHOT_CHUNK_SIZE;
            std::copy_n(from.records.data() + j * ELEMENT_WIRE_SIZE, ELEMENT_WIRE_SIZE,
                        chunk->records.data() + i * ELEMENT_WIRE_SIZE);
            std::copy_n(from.spheres.data() + j * SPHERE_FLOATS, SPHERE_FLOATS,
                        chunk->spheres.data() + i * SPHERE_FLOATS);
        } else {
            const element_s e = o->record();
            encodeInto(e, *chunk, i);
            sphereInto(e, o->boundingRadius(), *chunk, i);
            o->dirty_ = false;
            o->encodedAwake_ = awake;
        }
        // Set even when just the index changed, since joints link to their bodies by index.
        moved_[at] = was != at || !same;
    }
    // Every body was skipped, which takes an old chunk of this size: it is shared as it is.
    if (!chunk) return previous_->bodies[first / SNAPSHOT_CHUNK_SIZE];
    chunk->bound = boundSpheres(chunk->spheres.data(), count);
    // A chunk copied from the old one still holds that one's parts.
    chunk->parts.clear();
    // This `first` counts records within the chunk and hides the parameter.
    for (std::size_t first = 0; first < count; first += SNAPSHOT_PART_SIZE)
        chunk->parts.push_back(boundSpheres(chunk->spheres.data() + first * SPHERE_FLOATS,
                                            std::min(SNAPSHOT_PART_SIZE, count - first)));
    return chunk;
}

std::shared_ptr<const RecordChunk> SnapshotBuilder::jointChunk(const std::vector<Charniere*>& joints,
                                                               std::size_t first, const RecordChunk* old) {
    const std::size_t count = std::min(SNAPSHOT_CHUNK_SIZE, joints.size() - first);
    const bool reuse = old && old->count() == count;
    std::shared_ptr<RecordChunk> chunk;
    for (std::size_t i = 0; i < count; ++i) {
        Charniere* j = joints[first + i];
        // moved_ is filled by place in `bodies`, so index_ must be the body's place in that same
        // list.
        const bool moved = (j->a_ && moved_[j->a_->index_]) || (j->b_ && moved_[j->b_->index_]);
        // When the old chunk has another size no joint is skipped, so the fresh chunk is filled
        // whole.
        if (reuse && !j->dirty_ && !moved) continue;
        if (!chunk) chunk = startChunk(old, count, false);
        encodeInto(j->record(), *chunk, i);
        chunk->links[i * JOINT_LINKS] = j->a_ ? static_cast<std::int32_t>(j->a_->index_) : -1;
        chunk->links[i * JOINT_LINKS + 1] = j->b_ ? static_cast<std::int32_t>(j->b_->index_) : -1;
        j->dirty_ = false;
    }
    if (!chunk) return previous_->joints[first / SNAPSHOT_CHUNK_SIZE];
    return chunk;
}

std::shared_ptr<const Snapshot> SnapshotBuilder::build(const std::vector<GD_Objet*>& bodies,
                                                       const std::vector<Plan*>& planes,
                                                       const std::vector<Charniere*>& joints,
                                                       std::uint64_t steps, double time) {
    auto s = std::make_shared<Snapshot>();
    s->steps = steps;
    s->time = time;
    s->bodyCount = bodies.size();
    s->jointCount = joints.size();
    const Snapshot* old = previous_.get();
    // Planes are encoded only when there is no previous snapshot; otherwise their chunk is shared.
    s->planes = old ? old->planes : buildPlanes(planes);
    moved_.assign(bodies.size(), 0);
    awake_ = 0;
    for (std::size_t first = 0; first < bodies.size(); first += SNAPSHOT_CHUNK_SIZE) {
        s->bodies.push_back(
            bodyChunk(bodies, first, oldChunk(old ? &old->bodies : nullptr, s->bodies.size())));
        s->bodyBounds.push_back(s->bodies.back()->bound);
    }
    for (std::size_t first = 0; first < s->bodyBounds.size(); first += SNAPSHOT_GROUP_CHUNKS)
        s->groupBounds.push_back(mergeBounds(s->bodyBounds.data() + first,
                                             std::min(SNAPSHOT_GROUP_CHUNKS, s->bodyBounds.size() - first)));
    for (std::size_t first = 0; first < joints.size(); first += SNAPSHOT_CHUNK_SIZE)
        s->joints.push_back(
            jointChunk(joints, first, oldChunk(old ? &old->joints : nullptr, s->joints.size())));
    previous_ = s;
    return s;
}

std::shared_ptr<const Snapshot> SnapshotBuilder::restamp(std::uint64_t steps, double time) {
    // Needs a snapshot from an earlier build(). The copy shares its chunks and its index slot, so
    // a culling index made for either serves both.
    auto s = std::make_shared<Snapshot>(*previous_);
    s->steps = steps;
    s->time = time;
    previous_ = s;
    return s;
}
