#include "sim/snapshot_builder.h"

#include <quorel/hinge.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "cull/culling.h"

namespace quorel {

namespace {

void sphereInto(const double position[3], double radius, RecordChunk& chunk, std::size_t i) {
    bodySphere(position, radius, chunk.spheres.data() + i * SPHERE_FLOATS);
}

// The quaternion of the geometry of a body whose record is re-encoded: the
// body's own when the geometry is the body's, placed at no offset (a body
// rotated by a step holds exactly the rotation of its quaternion); else
// ODE's quaternion of the geometry's matrix.
void quaternionInto(const BodyState& o, RecordChunk& chunk, std::size_t i) {
    double* q = chunk.sources.data() + i * BODY_SOURCE_DOUBLES;
    if (o.body && dGeomGetBody(o.geom) == o.body && !dGeomIsOffset(o.geom)) {
        const dReal* b = dBodyGetQuaternion(o.body);
        std::copy_n(b, 4, q);
    } else {
        dQuaternion g;
        dGeomGetQuaternion(o.geom, g);
        std::copy_n(g, 4, q);
    }
    q[4] = o.radius;
}

// Copies `n` body records and their spheres from `from` at `i` to `to` at `j`.
void copyRecords(const RecordChunk& from, std::size_t i, RecordChunk& to, std::size_t j, std::size_t n) {
    std::copy_n(from.records.data() + i * ELEMENT_WIRE_SIZE, n * ELEMENT_WIRE_SIZE,
                to.records.data() + j * ELEMENT_WIRE_SIZE);
    std::copy_n(from.spheres.data() + i * SPHERE_FLOATS, n * SPHERE_FLOATS,
                to.spheres.data() + j * SPHERE_FLOATS);
    if (!to.sources.empty() && !from.sources.empty())
        std::copy_n(from.sources.data() + i * BODY_SOURCE_DOUBLES, n * BODY_SOURCE_DOUBLES,
                    to.sources.data() + j * BODY_SOURCE_DOUBLES);
}

// Copies `n` joint records, their spheres and their links from `from` at `i`
// to `to` at `j`.
void copyJoints(const RecordChunk& from, std::size_t i, RecordChunk& to, std::size_t j, std::size_t n) {
    copyRecords(from, i, to, j, n);
    std::copy_n(from.links.data() + i * JOINT_LINKS, n * JOINT_LINKS, to.links.data() + j * JOINT_LINKS);
}

const RecordChunk* oldChunk(const std::vector<std::shared_ptr<const RecordChunk>>* chunks, std::size_t c) {
    if (!chunks || c >= chunks->size()) return nullptr;
    return (*chunks)[c].get();
}

}  // namespace

// Why rewriting a pooled chunk never changes what a reader sees: a chunk
// reaches the pool only through its shared_ptr's deleter, which runs in
// whichever thread drops the last reference to it (a serving thread letting
// go of a snapshot, or the simulation thread when the channel or the builder
// lets go of one). By then no shared_ptr to the chunk is left anywhere, so no
// thread can read it or copy a reference to it any more; the reference
// count's decrement orders every reader's last access before the deleter,
// and the pool's lock orders the deleter before the builder's take(). The
// use count of a live chunk is never consulted: it is read without ordering,
// and a reader may be copying the snapshot that holds it at that moment.
void SnapshotBuilder::ChunkPool::give(RecordChunk* chunk) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (free_.size() < limit_) {
            free_.emplace_back(chunk);
            return;
        }
    }
    delete chunk;
}

std::unique_ptr<RecordChunk> SnapshotBuilder::ChunkPool::take() {
    std::lock_guard<std::mutex> guard(lock_);
    if (free_.empty()) return nullptr;
    std::unique_ptr<RecordChunk> chunk = std::move(free_.back());
    free_.pop_back();
    return chunk;
}

void SnapshotBuilder::ChunkPool::setLimit(std::size_t limit) {
    std::vector<std::unique_ptr<RecordChunk>> extra;  // freed after the lock
    std::lock_guard<std::mutex> guard(lock_);
    limit_ = limit;
    while (free_.size() > limit_) {
        extra.push_back(std::move(free_.back()));
        free_.pop_back();
    }
}

void SnapshotBuilder::GiveBack::operator()(RecordChunk* chunk) const {
    if (std::shared_ptr<ChunkPool> p = pool.lock())
        p->give(chunk);
    else
        delete chunk;  // the builder is gone
}

SnapshotBuilder::SnapshotBuilder() : pool_(std::make_shared<ChunkPool>()) {}

SnapshotBuilder::~SnapshotBuilder() = default;

std::shared_ptr<RecordChunk> SnapshotBuilder::newChunk(std::size_t count, bool bodies) {
    std::unique_ptr<RecordChunk> chunk = pool_->take();
    if (!chunk) chunk = std::make_unique<RecordChunk>();
    // Sizes only: every record (and sphere or link) is written before the
    // chunk is published.
    chunk->records.resize(count * ELEMENT_WIRE_SIZE);
    chunk->spheres.resize(count * SPHERE_FLOATS);
    chunk->links.resize(bodies ? 0 : count * JOINT_LINKS);
    chunk->sources.resize(bodies ? count * BODY_SOURCE_DOUBLES : 0);
    return std::shared_ptr<RecordChunk>(chunk.release(), GiveBack{pool_});
}

std::shared_ptr<const RecordChunk> SnapshotBuilder::buildPlanes(const SlotTable<PlaneState>& planes) {
    auto chunk = std::make_shared<RecordChunk>();
    for (std::uint32_t slot : planes.order()) {
        const PlaneState& p = planes[slot];
        if (!p.served()) continue;
        chunk->records.resize(chunk->records.size() + ELEMENT_WIRE_SIZE);
        encodePlane(p, chunk->records.data() + (chunk->count() - 1) * ELEMENT_WIRE_SIZE);
    }
    return chunk;
}

std::shared_ptr<const RecordChunk> SnapshotBuilder::bodyChunk(SlotTable<BodyState>& bodies, std::size_t first,
                                                              const RecordChunk* old) {
    const std::vector<std::uint32_t>& order = bodies.order();
    const std::size_t count = std::min(SNAPSHOT_CHUNK_SIZE, order.size() - first);
    const bool reuse = old && old->count() == count;
    // Made at the first record that differs from the old chunk's (at once
    // unless the old chunk has this chunk's size): every record of it is
    // then written, re-encoded or copied, but none twice.
    std::shared_ptr<RecordChunk> chunk;
    for (std::size_t i = 0; i < count; ++i) {
        BodyState& o = bodies[order[first + i]];
        const std::size_t at = first + i;
        const bool awake = o.body && dBodyIsEnabled(o.body) != 0;  // a fixed shape never is
        awake_ += awake;
        const std::size_t was = previous_ ? o.encodedAt : BodyState::NOT_ENCODED;
        o.encodedAt = at;
        const bool same = was != BodyState::NOT_ENCODED && !o.dirty && !awake && !o.encodedAwake;
        if (same && reuse && was == at) {
            if (chunk) copyRecords(*old, i, *chunk, i, 1);
            continue;
        }
        if (!chunk) {
            chunk = newChunk(count, true);
            if (reuse) copyRecords(*old, 0, *chunk, 0, i);  // the records before it are the old ones
        }
        if (same) {
            // Moved up by removals before it: its record is copied, not read again.
            copyRecords(*previous_->bodies[was / SNAPSHOT_CHUNK_SIZE], was % SNAPSHOT_CHUNK_SIZE, *chunk, i,
                        1);
        } else {
            encodeBody(o, chunk->records.data() + i * ELEMENT_WIRE_SIZE);
            sphereInto(dGeomGetPosition(o.geom), o.radius, *chunk, i);
            quaternionInto(o, *chunk, i);
            o.dirty = false;
            o.encodedAwake = awake;
        }
        moved_[at] = was != at || !same;
    }
    if (!chunk) return previous_->bodies[first / SNAPSHOT_CHUNK_SIZE];
    return chunk;
}

std::shared_ptr<const RecordChunk> SnapshotBuilder::jointChunk(SlotTable<JointState>& joints,
                                                               const SlotTable<BodyState>& bodies,
                                                               std::size_t first, const RecordChunk* old) {
    const std::vector<std::uint32_t>& order = joints.order();
    const std::size_t count = std::min(SNAPSHOT_CHUNK_SIZE, order.size() - first);
    const bool reuse = old && old->count() == count;
    // Made at the first record to re-encode, as for bodies.
    std::shared_ptr<RecordChunk> chunk;
    for (std::size_t i = 0; i < count; ++i) {
        JointState& j = joints[order[first + i]];
        const std::int32_t a = j.a == NO_SLOT ? -1 : static_cast<std::int32_t>(bodies[j.a].order);
        const std::int32_t b = j.b == NO_SLOT ? -1 : static_cast<std::int32_t>(bodies[j.b].order);
        const bool moved = (a >= 0 && moved_[a]) || (b >= 0 && moved_[b]);
        if (reuse && !j.dirty && !moved) {
            if (chunk) copyJoints(*old, i, *chunk, i, 1);
            continue;
        }
        if (!chunk) {
            chunk = newChunk(count, false);
            if (reuse) copyJoints(*old, 0, *chunk, 0, i);
        }
        double centre[3], radius;
        jointBounds(j, centre, &radius);
        encodeJoint(j, chunk->records.data() + i * ELEMENT_WIRE_SIZE);
        sphereInto(centre, radius, *chunk, i);
        chunk->links[i * JOINT_LINKS] = a;
        chunk->links[i * JOINT_LINKS + 1] = b;
        j.dirty = false;
    }
    if (!chunk) return previous_->joints[first / SNAPSHOT_CHUNK_SIZE];
    return chunk;
}

std::shared_ptr<const Snapshot> SnapshotBuilder::build(SlotTable<BodyState>& bodyTable,
                                                       const SlotTable<PlaneState>& planes,
                                                       SlotTable<JointState>& jointTable, std::uint64_t steps,
                                                       double time) {
    const std::vector<std::uint32_t>& bodies = bodyTable.order();
    const std::vector<std::uint32_t>& joints = jointTable.order();
    auto s = std::make_shared<Snapshot>();
    s->steps = steps;
    s->time = time;
    s->bodyCount = bodies.size();
    s->jointCount = joints.size();
    const Snapshot* old = previous_.get();
    s->planes = old ? old->planes : buildPlanes(planes);
    moved_.assign(bodies.size(), 0);
    awake_ = 0;
    const std::size_t bodyChunks = (bodies.size() + SNAPSHOT_CHUNK_SIZE - 1) / SNAPSHOT_CHUNK_SIZE;
    const std::size_t jointChunks = (joints.size() + SNAPSHOT_CHUNK_SIZE - 1) / SNAPSHOT_CHUNK_SIZE;
    s->bodies.reserve(bodyChunks);
    s->joints.reserve(jointChunks);
    // Enough spare chunks to rebuild every chunk of a snapshot.
    pool_->setLimit(bodyChunks + jointChunks);
    for (std::size_t first = 0; first < bodies.size(); first += SNAPSHOT_CHUNK_SIZE) {
        s->bodies.push_back(
            bodyChunk(bodyTable, first, oldChunk(old ? &old->bodies : nullptr, s->bodies.size())));
    }
    for (std::size_t first = 0; first < joints.size(); first += SNAPSHOT_CHUNK_SIZE)
        s->joints.push_back(jointChunk(jointTable, bodyTable, first,
                                       oldChunk(old ? &old->joints : nullptr, s->joints.size())));
    // The old snapshot holds its chunks while this one is built, so a chunk
    // found in both is the same chunk, unchanged.
    const bool same = old && s->planes == old->planes && s->bodies == old->bodies && s->joints == old->joints;
    s->content = same ? old->content : ++contents_;
    if (same)
        s->shareIndex(*old);
    else if (old)
        s->followIndexOf(*old);
    previous_ = s;
    return s;
}

std::shared_ptr<const Snapshot> SnapshotBuilder::restamp(std::uint64_t steps, double time) {
    auto s = std::make_shared<Snapshot>(*previous_);
    s->steps = steps;
    s->time = time;
    previous_ = s;
    return s;
}

}  // namespace quorel
