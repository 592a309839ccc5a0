/*
 * Turns a decoded frame state into a snapshot, copying only what has changed. buildSnapshot()
 * keeps the planes in one chunk and passes bodies and joints to buildChunks(), which takes a chunk
 * over from the previous snapshot when its dirty flag is clear and otherwise has makeChunk()
 * unpack it from the state's packed items. The dirty flags are cleared at the end, so each build
 * must be given the snapshot of the build before it, or null: with an older one, stale chunks
 * would pass as current.
 */
#include "replay/replay_snapshot.h"

#include <quorel/records.h>

#include <algorithm>
#include <cstring>

#include "cull/culling.h"
#include "sim/states.h"

namespace quorel {

namespace replay {

namespace {

using recording::FrameState;
using recording::ITEM_SIZE;
using recording::SECTION_BODIES;
using recording::SECTION_JOINTS;
using recording::SECTION_PLANES;

// A chunk of `count` items of `section` from `first` on.
std::shared_ptr<const RecordChunk> makeChunk(const FrameState& state, int section, std::size_t first,
                                             std::size_t count) {
    auto chunk = std::make_shared<RecordChunk>();
    chunk->records.resize(count * ELEMENT_WIRE_SIZE);
    const std::uint8_t* item = state.items[section].data() + first * ITEM_SIZE[section];
    const bool spheres = section == SECTION_BODIES || (section == SECTION_JOINTS && state.hingeSpheres());
    if (spheres) chunk->spheres.resize(count * SPHERE_FLOATS);
    if (section == SECTION_JOINTS) chunk->links.resize(count * JOINT_LINKS);
    if (section == SECTION_BODIES)
        chunk->sources.assign(state.sources.begin() + first * BODY_SOURCE_DOUBLES,
                              state.sources.begin() + (first + count) * BODY_SOURCE_DOUBLES);
    // An item starts with its record in wire form, copied as it is. A body's sphere floats follow
    // directly; a joint has its links first and then, only when the state has hinge spheres, the
    // sphere floats.
    for (std::size_t i = 0; i < count; ++i, item += ITEM_SIZE[section]) {
        std::memcpy(chunk->records.data() + i * ELEMENT_WIRE_SIZE, item, ELEMENT_WIRE_SIZE);
        const std::uint8_t* extra = item + ELEMENT_WIRE_SIZE;
        if (section == SECTION_BODIES)
            for (std::size_t k = 0; k < SPHERE_FLOATS; ++k)
                chunk->spheres[i * SPHERE_FLOATS + k] = wire::getFloat(extra + 4 * k);
        if (section == SECTION_JOINTS) {
            // Links are read as unsigned words; the cast brings back the negative values that mean
            // no body.
            for (std::size_t k = 0; k < JOINT_LINKS; ++k)
                chunk->links[i * JOINT_LINKS + k] = static_cast<std::int32_t>(wire::getU32(extra + 4 * k));
            if (spheres)
                for (std::size_t k = 0; k < SPHERE_FLOATS; ++k)
                    chunk->spheres[i * SPHERE_FLOATS + k] = wire::getFloat(extra + 4 * JOINT_LINKS + 4 * k);
        }
    }
    return chunk;
}

// A chunk with no flag yet counts as dirty, so it is copied rather than wrongly shared.
bool dirty(const FrameState& state, int section, std::size_t c) {
    return c >= state.dirty[section].size() || state.dirty[section][c] != 0;
}

// The chunks of bodies or hinges, shared with `old` where clean.
void buildChunks(const FrameState& state, int section,
                 const std::vector<std::shared_ptr<const RecordChunk>>* old,
                 std::vector<std::shared_ptr<const RecordChunk>>& out) {
    const std::size_t n = state.count(section);
    for (std::size_t first = 0, c = 0; first < n; first += SNAPSHOT_CHUNK_SIZE, ++c) {
        const std::size_t count = std::min(SNAPSHOT_CHUNK_SIZE, n - first);
        // The count must match as well, since the last chunk can grow or shrink: going from 3
        // items to 5 in it forces a new chunk.
        if (old && c < old->size() && (*old)[c]->count() == count && !dirty(state, section, c))
            out.push_back((*old)[c]);
        else
            out.push_back(makeChunk(state, section, first, count));
    }
}

}  // namespace

std::shared_ptr<const Snapshot> buildSnapshot(FrameState& state, const Snapshot* previous,
                                              std::uint64_t* contents) {
    auto s = std::make_shared<Snapshot>();
    s->steps = state.steps;
    s->time = state.time;
    s->bodyCount = state.count(SECTION_BODIES);
    s->jointCount = state.count(SECTION_JOINTS);
    const bool planesClean =
        previous && previous->planes && previous->planeCount() == state.count(SECTION_PLANES) &&
        std::none_of(state.dirty[SECTION_PLANES].begin(), state.dirty[SECTION_PLANES].end(),
                     [](std::uint8_t d) { return d != 0; });
    s->planes =
        planesClean ? previous->planes : makeChunk(state, SECTION_PLANES, 0, state.count(SECTION_PLANES));
    buildChunks(state, SECTION_BODIES, previous ? &previous->bodies : nullptr, s->bodies);
    buildChunks(state, SECTION_JOINTS, previous ? &previous->joints : nullptr, s->joints);
    // These compare pointers, not bytes: a chunk that was rebuilt with equal contents still makes
    // the snapshot a new one, and so does a change in the number of chunks.
    const bool same = previous && s->planes == previous->planes && s->bodies == previous->bodies &&
                      s->joints == previous->joints;
    s->content = same ? previous->content : ++*contents;
    // The culling index is made from the spheres when first culled, in the
    // order of the previous state's.
    if (same)
        s->shareIndex(*previous);
    else if (previous)
        s->followIndexOf(*previous);
    for (auto& d : state.dirty) std::fill(d.begin(), d.end(), 0);
    return s;
}

}  // namespace replay

}  // namespace quorel
