#include "record/frame_codec.h"

#include <quorel/records.h>

#include <cstring>

#include "cull/culling.h"
#include "snapshot/snapshot.h"

namespace quorel {

namespace recording {

namespace {

// Appends the runs of one section of `next` to `out`: every item when
// `previous` is null, else the items that differ from previous's.
class RunWriter {
  public:
    RunWriter(std::vector<std::uint8_t>& out, std::uint8_t section) : out_(out), section_(section) {}

    // Appends item `index` (its `ITEM_SIZE` bytes come from write()).
    std::uint8_t* item(std::size_t index) {
        if (!open_ || index != next_) {
            close();
            at_ = out_.size();
            out_.resize(out_.size() + RUN_HEADER_SIZE);
            out_[at_] = section_;
            wire::putU32(out_.data() + at_ + 4, static_cast<std::uint32_t>(index));
            open_ = true;
            first_ = index;
        }
        next_ = index + 1;
        out_.resize(out_.size() + ITEM_SIZE[section_]);
        return out_.data() + out_.size() - ITEM_SIZE[section_];
    }

    // Ends the open run; returns the number of runs written.
    std::uint32_t close() {
        if (open_) {
            wire::putU32(out_.data() + at_ + 8, static_cast<std::uint32_t>(next_ - first_));
            runs_++;
            open_ = false;
        }
        return runs_;
    }

  private:
    std::vector<std::uint8_t>& out_;
    std::uint8_t section_;
    bool open_ = false;
    std::size_t at_ = 0, first_ = 0, next_ = 0;
    std::uint32_t runs_ = 0;
};

// The item image of record i of a chunk of `section`.
void itemOf(const RecordChunk& c, std::size_t i, int section, std::uint8_t* out) {
    std::memcpy(out, c.records.data() + i * ELEMENT_WIRE_SIZE, ELEMENT_WIRE_SIZE);
    std::uint8_t* extra = out + ELEMENT_WIRE_SIZE;
    if (section == SECTION_BODIES) {
        for (std::size_t k = 0; k < SPHERE_FLOATS; ++k)
            wire::putFloat(extra + 4 * k, c.spheres[i * SPHERE_FLOATS + k]);
    } else if (section == SECTION_JOINTS) {
        for (std::size_t k = 0; k < JOINT_LINKS; ++k)
            wire::putU32(extra + 4 * k, static_cast<std::uint32_t>(c.links[i * JOINT_LINKS + k]));
    }
}

bool sameItem(const RecordChunk& a, std::size_t i, const RecordChunk& b, std::size_t j, int section) {
    if (std::memcmp(a.records.data() + i * ELEMENT_WIRE_SIZE, b.records.data() + j * ELEMENT_WIRE_SIZE,
                    ELEMENT_WIRE_SIZE) != 0)
        return false;
    if (section == SECTION_BODIES)
        return std::memcmp(&a.spheres[i * SPHERE_FLOATS], &b.spheres[j * SPHERE_FLOATS],
                           SPHERE_FLOATS * sizeof(float)) == 0;
    if (section == SECTION_JOINTS)
        return a.links[i * JOINT_LINKS] == b.links[j * JOINT_LINKS] &&
               a.links[i * JOINT_LINKS + 1] == b.links[j * JOINT_LINKS + 1];
    return true;
}

// The chunks of a section, as pointers, in order.
std::vector<const RecordChunk*> chunksOf(const Snapshot& s, int section) {
    std::vector<const RecordChunk*> out;
    if (section == SECTION_PLANES) {
        if (s.planes) out.push_back(s.planes.get());
    } else {
        for (const auto& c : section == SECTION_BODIES ? s.bodies : s.joints) out.push_back(c.get());
    }
    return out;
}

// Item i of a section lies in chunk i / SNAPSHOT_CHUNK_SIZE (planes: all in
// one chunk).
std::uint32_t sectionRuns(const Snapshot* previous, const Snapshot& next, int section,
                          std::vector<std::uint8_t>& out) {
    RunWriter runs(out, static_cast<std::uint8_t>(section));
    const auto now = chunksOf(next, section);
    const auto before = previous ? chunksOf(*previous, section) : std::vector<const RecordChunk*>();
    std::size_t first = 0;
    for (std::size_t c = 0; c < now.size(); ++c) {
        const RecordChunk* n = now[c];
        const RecordChunk* o = c < before.size() ? before[c] : nullptr;
        if (n != o) {
            for (std::size_t i = 0; i < n->count(); ++i) {
                if (o && i < o->count() && sameItem(*n, i, *o, i, section)) continue;
                itemOf(*n, i, section, runs.item(first + i));
            }
        }
        first += n->count();
    }
    return runs.close();
}

std::size_t totalCount(const Snapshot& s, int section) {
    if (section == SECTION_PLANES) return s.planeCount();
    return section == SECTION_BODIES ? s.bodyCount : s.jointCount;
}

struct Run {
    int section;
    std::size_t first, count;
    const std::uint8_t* items;
};

}  // namespace

void encodeFrame(const Snapshot* previous, const Snapshot& next, std::vector<std::uint8_t>& out) {
    out.assign(FRAME_HEADER_SIZE, 0);
    wire::putU32(out.data(), previous ? FRAME_DELTA : FRAME_KEYFRAME);
    wire::putU64(out.data() + 4, next.steps);
    wire::putDouble(out.data() + 12, next.time);
    std::uint32_t runs = 0;
    for (int s = 0; s < SECTION_COUNT; ++s) {
        wire::putU32(out.data() + 20 + 4 * s, static_cast<std::uint32_t>(totalCount(next, s)));
        runs += sectionRuns(previous, next, s, out);
    }
    wire::putU32(out.data() + 32, runs);
}

bool peekFrame(const std::uint8_t* data, std::size_t size, std::uint32_t* kind, std::uint64_t* steps,
               double* time) {
    if (size < FRAME_HEADER_SIZE) return false;
    *kind = wire::getU32(data);
    *steps = wire::getU64(data + 4);
    *time = wire::getDouble(data + 12);
    return true;
}

bool applyFrame(const std::uint8_t* data, std::size_t size, FrameState& state, std::string* why) {
    auto fail = [&](const std::string& what) {
        if (why) *why = what;
        return false;
    };
    std::uint32_t kind;
    std::uint64_t steps;
    double time;
    if (!peekFrame(data, size, &kind, &steps, &time)) return fail("a frame shorter than its header");
    if (kind != FRAME_KEYFRAME && kind != FRAME_DELTA)
        return fail("a frame of unknown kind " + std::to_string(kind));
    if (kind == FRAME_DELTA && !state.started) return fail("a delta frame with no keyframe before it");
    const bool whole = kind == FRAME_KEYFRAME;
    std::size_t counts[SECTION_COUNT], covered[SECTION_COUNT], ends[SECTION_COUNT] = {0, 0, 0};
    for (int s = 0; s < SECTION_COUNT; ++s) {
        counts[s] = wire::getU32(data + 20 + 4 * s);
        // The items known without this frame's runs.
        covered[s] = whole ? 0 : std::min(counts[s], state.count(s));
    }
    // Every run is checked before anything is changed.
    std::vector<Run> runs;
    const std::uint32_t n = wire::getU32(data + 32);
    std::size_t at = FRAME_HEADER_SIZE;
    for (std::uint32_t r = 0; r < n; ++r) {
        if (size - at < RUN_HEADER_SIZE) return fail("a run past the end of its frame");
        const int s = data[at];
        if (s >= SECTION_COUNT) return fail("a run of unknown section " + std::to_string(s));
        const std::size_t first = wire::getU32(data + at + 4), count = wire::getU32(data + at + 8);
        at += RUN_HEADER_SIZE;
        if (count > (size - at) / ITEM_SIZE[s]) return fail("a run past the end of its frame");
        if (first < ends[s] || first > counts[s] || count > counts[s] - first)
            return fail("a run out of order or out of its section");
        if (first > covered[s]) return fail("a frame that leaves items unknown");
        covered[s] = std::max(covered[s], first + count);
        ends[s] = first + count;
        runs.push_back({s, first, count, data + at});
        at += count * ITEM_SIZE[s];
    }
    for (int s = 0; s < SECTION_COUNT; ++s)
        if (covered[s] < counts[s]) return fail("a frame that leaves items unknown");
    for (int s = 0; s < SECTION_COUNT; ++s) {
        const std::size_t chunks = (counts[s] + SNAPSHOT_CHUNK_SIZE - 1) / SNAPSHOT_CHUNK_SIZE;
        if (whole || counts[s] != state.count(s)) {
            // A count that changes touches the last chunk.
            const std::size_t last = std::min(counts[s], state.count(s)) / SNAPSHOT_CHUNK_SIZE;
            state.dirty[s].resize(chunks, 1);
            for (std::size_t c = whole ? 0 : last; c < chunks; ++c) state.dirty[s][c] = 1;
        }
        state.dirty[s].resize(chunks, 1);
        state.items[s].resize(counts[s] * ITEM_SIZE[s]);
    }
    for (const Run& run : runs) {
        if (run.count == 0) continue;
        std::memcpy(state.items[run.section].data() + run.first * ITEM_SIZE[run.section], run.items,
                    run.count * ITEM_SIZE[run.section]);
        for (std::size_t c = run.first / SNAPSHOT_CHUNK_SIZE; c * SNAPSHOT_CHUNK_SIZE < run.first + run.count;
             ++c)
            state.dirty[run.section][c] = 1;
    }
    state.started = true;
    state.steps = steps;
    state.time = time;
    return true;
}

}  // namespace recording

}  // namespace quorel
