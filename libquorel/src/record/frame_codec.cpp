/*
 * Turns a snapshot into the bytes of one recording frame, and applies such bytes to a FrameState.
 * Writing goes by section, chunk and item: a chunk that is the same object in both snapshots is
 * passed over, an unchanged item in a replaced chunk is left out, and the rest are gathered into
 * runs of consecutive items in one form. An item takes a shorter form when the pose, hinge and
 * sphere functions reproduce its bytes exactly, because the reader rebuilds it with those same
 * functions. Applying takes two passes, one that checks the runs against the header's counts and
 * the state, then one that changes the state. A delta therefore has to meet the state that its
 * previous snapshot led to.
 */
#include "record/frame_codec.h"

#include <quorel/records.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "cull/culling.h"
#include "sim/states.h"
#include "snapshot/snapshot.h"

namespace quorel {

namespace recording {

namespace {

// A version 1 frame begins with its kind as a little-endian u32, so its first byte is 1 or 2 and
// cannot be taken for 'q'.
constexpr std::uint8_t MAGIC0 = 'q', MAGIC1 = 'f';

// Bytes of an item on the wire, by version, section and form; 0: no such
// item.
constexpr std::size_t V1_ITEM_SIZE[SECTION_COUNT] = {176, 176 + 16, 176 + 8};
// FORM_LOOK is what FORM_POSE leaves out followed by the pose itself: 56 + 8 + 56 = 120 bytes for
// a body, 4 + 8 + 48 = 60 for a hinge. writeItem() and applyItem() step through the items by these
// same sums, so the three must change together.
constexpr std::size_t V2_ITEM_SIZE[SECTION_COUNT][FORM_COUNT] = {
    {176, 0, 0}, {176 + 16, 56, 120}, {176 + 8 + 16, 48, 60}};

// Where the look of a record begins (type, params, colour) and its size.
constexpr std::size_t LOOK_OFFSET = ELEMENT_TYPE_OFFSET;
constexpr std::size_t LOOK_SIZE = ELEMENT_WIRE_SIZE - ELEMENT_TYPE_OFFSET;
constexpr std::size_t POSE_SIZE = ELEMENT_ROTATION_OFFSET + 96;
constexpr std::size_t PARAMS_SIZE = 48;
constexpr std::size_t SPHERE_SIZE = 4 * SPHERE_FLOATS;
constexpr std::size_t LINKS_SIZE = 4 * JOINT_LINKS;

// Stands in a body's sources for an item that came whole. It is found with std::isnan(), since a
// NaN compares unequal even to itself.
constexpr double UNKNOWN = std::numeric_limits<double>::quiet_NaN();

// A result of 0 is how applyFrame() learns that a form does not exist for a section, as with
// FORM_POSE for planes or any form but FORM_RAW in version 1.
std::size_t wireItemSize(int version, int section, int form) {
    return version == 1 ? (form == FORM_RAW ? V1_ITEM_SIZE[section] : 0) : V2_ITEM_SIZE[section][form];
}

// Appends the runs of one section to `out`, a run for each stretch of
// consecutive items of one form.
class RunWriter {
  public:
    // Nothing is written until the first item, so a section without changes adds no bytes. The
    // caller has to finish with close(), as no destructor fills in the last run's count.
    RunWriter(std::vector<std::uint8_t>& out, std::uint8_t section, int version)
        : out_(out), section_(section), version_(version) {}

    // Appends item `index` in `form` and returns where its bytes go.
    std::uint8_t* item(std::size_t index, std::uint8_t form) {
        // A gap in the indices or a change of form starts a new run. Items 3 and 4 as FORM_POSE,
        // then 5 and 9 as FORM_LOOK, give three runs: first 3 count 2, first 5 count 1, first 9
        // count 1.
        if (!open_ || index != next_ || form != form_) {
            close();
            at_ = out_.size();
            // The new bytes are zero, which leaves bytes 2 and 3 of the run header as the format
            // wants them; the count at byte 8 stays zero until close() knows it.
            out_.resize(out_.size() + RUN_HEADER_SIZE);
            out_[at_] = section_;
            out_[at_ + 1] = form;
            wire::putU32(out_.data() + at_ + 4, static_cast<std::uint32_t>(index));
            open_ = true;
            first_ = index;
            form_ = form;
        }
        next_ = index + 1;
        const std::size_t n = wireItemSize(version_, section_, form);
        out_.resize(out_.size() + n);
        // The pointer holds until the next call of item(), whose resize may move the buffer, so
        // the caller fills the item's n bytes at once.
        return out_.data() + out_.size() - n;
    }

    // Ends the open run; returns the number of runs written.
    std::uint32_t close() {
        // With no run open this changes nothing, so item() may call it before its first run and a
        // section without items ends with 0 runs.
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
    int version_;
    bool open_ = false;
    std::uint8_t form_ = FORM_RAW;
    // at_ is the open run's header as an offset into out_, not a pointer, because the vector may
    // reallocate while the run grows.
    std::size_t at_ = 0, first_ = 0, next_ = 0;
    std::uint32_t runs_ = 0;
};

void putSphere(std::uint8_t* out, const float* sphere) {
    for (std::size_t k = 0; k < SPHERE_FLOATS; ++k) wire::putFloat(out + 4 * k, sphere[k]);
}

void putLinks(std::uint8_t* out, const std::int32_t* links) {
    for (std::size_t k = 0; k < JOINT_LINKS; ++k)
        wire::putU32(out + 4 * k, static_cast<std::uint32_t>(links[k]));
}

const std::uint8_t* recordOf(const RecordChunk& c, std::size_t i) {
    return c.records.data() + i * ELEMENT_WIRE_SIZE;
}

// Whether body i of chunk c has sources, and its record's pose and its
// sphere are what they give, bit for bit.
bool bodyFromSources(const RecordChunk& c, std::size_t i) {
    // A chunk may have no sources or spheres at all; its bodies are then written as FORM_RAW.
    if (c.sources.size() < (i + 1) * BODY_SOURCE_DOUBLES || c.spheres.size() < (i + 1) * SPHERE_FLOATS)
        return false;
    const double* src = c.sources.data() + i * BODY_SOURCE_DOUBLES;
    if (std::isnan(src[4])) return false;
    const std::uint8_t* record = recordOf(c, i);
    double position[3];
    for (int k = 0; k < 3; ++k) position[k] = wire::getDouble(record + ELEMENT_POSITION_OFFSET + 8 * k);
    std::uint8_t pose[POSE_SIZE];
    encodePoseOfQuaternion(position, src, pose);
    // Bytes are compared rather than numbers, so that 0.0 and -0.0 count as different: the reader
    // has to end up with the very bytes of the record.
    if (std::memcmp(pose, record, POSE_SIZE) != 0) return false;
    float sphere[SPHERE_FLOATS];
    bodySphere(position, src[4], sphere);
    return std::memcmp(sphere, c.spheres.data() + i * SPHERE_FLOATS, sizeof sphere) == 0;
}

void paramsOf(const std::uint8_t* record, double p[6]) {
    for (int k = 0; k < 6; ++k) p[k] = wire::getDouble(record + ELEMENT_PARAM_OFFSET + 8 * k);
}

// Whether hinge i of chunk c has its record and sphere as its params give
// them, bit for bit.
bool hingeFromParams(const RecordChunk& c, std::size_t i) {
    if (c.spheres.size() < (i + 1) * SPHERE_FLOATS) return false;
    const std::uint8_t* record = recordOf(c, i);
    if (wire::getU32(record + ELEMENT_TYPE_OFFSET) != TYPE_CHARNIERE) return false;
    double p[6];
    paramsOf(record, p);
    const std::uint8_t couleur[3] = {record[ELEMENT_COULEUR_OFFSET], record[ELEMENT_COULEUR_OFFSET + 1],
                                     record[ELEMENT_COULEUR_OFFSET + 2]};
    std::uint8_t again[ELEMENT_WIRE_SIZE];
    encodeHingeRecord(p, couleur, again);
    // The whole record is encoded again, so a difference anywhere in its bytes, not just in the
    // params, sends the hinge to FORM_RAW.
    if (std::memcmp(again, record, ELEMENT_WIRE_SIZE) != 0) return false;
    float sphere[SPHERE_FLOATS];
    hingeSphere(p, sphere);
    return std::memcmp(sphere, c.spheres.data() + i * SPHERE_FLOATS, sizeof sphere) == 0;
}

bool sameItem(const RecordChunk& a, std::size_t i, const RecordChunk& b, std::size_t j, int section) {
    if (std::memcmp(recordOf(a, i), recordOf(b, j), ELEMENT_WIRE_SIZE) != 0) return false;
    if (section == SECTION_PLANES) return true;
    // Having spheres and having none count as different, even when the records are equal.
    if (a.spheres.empty() != b.spheres.empty()) return false;
    if (!a.spheres.empty() &&
        std::memcmp(&a.spheres[i * SPHERE_FLOATS], &b.spheres[j * SPHERE_FLOATS], SPHERE_SIZE) != 0)
        return false;
    if (section == SECTION_JOINTS)
        return a.links[i * JOINT_LINKS] == b.links[j * JOINT_LINKS] &&
               a.links[i * JOINT_LINKS + 1] == b.links[j * JOINT_LINKS + 1];
    // Sources count as part of the item although the record may be the same without them. If a
    // body gained sources and were skipped here, the reader would still hold a NaN radius for it,
    // and a later FORM_POSE would be refused.
    if (a.sources.empty() != b.sources.empty()) return false;
    return a.sources.empty() ||
           std::memcmp(&a.sources[i * BODY_SOURCE_DOUBLES], &b.sources[j * BODY_SOURCE_DOUBLES],
                       BODY_SOURCE_DOUBLES * sizeof(double)) == 0;
}

// Item i of chunk c whole, as version 1 or FORM_RAW writes it.
void rawItem(const RecordChunk& c, std::size_t i, int section, int version, std::uint8_t* out) {
    std::memcpy(out, recordOf(c, i), ELEMENT_WIRE_SIZE);
    std::uint8_t* extra = out + ELEMENT_WIRE_SIZE;
    if (section == SECTION_BODIES) {
        // Spheres the chunk does not have are written as zeros, so that the item keeps its fixed
        // size.
        if (c.spheres.empty())
            std::memset(extra, 0, SPHERE_SIZE);
        else
            putSphere(extra, c.spheres.data() + i * SPHERE_FLOATS);
    } else if (section == SECTION_JOINTS) {
        putLinks(extra, c.links.data() + i * JOINT_LINKS);
        // Version 1 ends a hinge after its links, at 176 + 8 = 184 bytes; version 2 adds the
        // sphere's 16.
        if (version >= 2) {
            if (c.spheres.empty())
                std::memset(extra + LINKS_SIZE, 0, SPHERE_SIZE);
            else
                putSphere(extra + LINKS_SIZE, c.spheres.data() + i * SPHERE_FLOATS);
        }
    }
}

// Writes item i of chunk n of `section`; `o` is the chunk at the same place
// in the previous snapshot (null: none), whose items stand at the same
// indices as n's.
void writeItem(RunWriter& runs, std::size_t index, const RecordChunk& n, std::size_t i, const RecordChunk* o,
               int section, int version) {
    if (version == 1 || section == SECTION_PLANES) {
        rawItem(n, i, section, version, runs.item(index, FORM_RAW));
        return;
    }
    const std::uint8_t* record = recordOf(n, i);
    const bool had = o && i < o->count();
    if (section == SECTION_BODIES) {
        if (!bodyFromSources(n, i)) {
            rawItem(n, i, section, version, runs.item(index, FORM_RAW));
            return;
        }
        const double* src = n.sources.data() + i * BODY_SOURCE_DOUBLES;
        // FORM_POSE carries neither look nor radius, so both must equal the previous item's. That
        // item must also have followed from its sources: otherwise it went out whole, the reader
        // has no radius for it, and applyFrame() rejects the pose. Such a body is sent as
        // FORM_LOOK instead.
        const bool pose =
            had && std::memcmp(record + LOOK_OFFSET, recordOf(*o, i) + LOOK_OFFSET, LOOK_SIZE) == 0 &&
            std::memcmp(&src[4], &o->sources[i * BODY_SOURCE_DOUBLES + 4], sizeof(double)) == 0 &&
            bodyFromSources(*o, i);
        std::uint8_t* out = runs.item(index, pose ? FORM_POSE : FORM_LOOK);
        if (!pose) {
            std::memcpy(out, record + LOOK_OFFSET, LOOK_SIZE);
            wire::putDouble(out + LOOK_SIZE, src[4]);
            out += LOOK_SIZE + 8;
        }
        // The record already holds the position in wire form, so its bytes are copied; the
        // quaternion comes from the sources and is encoded here. Together they make the 24 + 32 =
        // 56 bytes that end both forms.
        std::memcpy(out, record + ELEMENT_POSITION_OFFSET, 24);
        for (int k = 0; k < 4; ++k) wire::putDouble(out + 24 + 8 * k, src[k]);
        return;
    }
    if (!hingeFromParams(n, i)) {
        rawItem(n, i, section, version, runs.item(index, FORM_RAW));
        return;
    }
    const std::int32_t* links = n.links.data() + i * JOINT_LINKS;
    // A hinge's FORM_POSE leaves out its colour and links, so a change in either calls for
    // FORM_LOOK, even when the params stayed the same.
    const bool pose =
        had &&
        std::memcmp(record + ELEMENT_COULEUR_OFFSET, recordOf(*o, i) + ELEMENT_COULEUR_OFFSET, 4) == 0 &&
        links[0] == o->links[i * JOINT_LINKS] && links[1] == o->links[i * JOINT_LINKS + 1] &&
        hingeFromParams(*o, i);
    std::uint8_t* out = runs.item(index, pose ? FORM_POSE : FORM_LOOK);
    if (!pose) {
        std::memcpy(out, record + ELEMENT_COULEUR_OFFSET, 4);
        putLinks(out + 4, links);
        out += 4 + LINKS_SIZE;
    }
    std::memcpy(out, record + ELEMENT_PARAM_OFFSET, PARAMS_SIZE);
}

// The chunks of a section, as pointers, in order.
std::vector<const RecordChunk*> chunksOf(const Snapshot& s, int section) {
    // The pointers are borrowed from the snapshot, which must outlive the list.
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
std::uint32_t sectionRuns(const Snapshot* previous, const Snapshot& next, int section, int version,
                          std::vector<std::uint8_t>& out) {
    RunWriter runs(out, static_cast<std::uint8_t>(section), version);
    const auto now = chunksOf(next, section);
    const auto before = previous ? chunksOf(*previous, section) : std::vector<const RecordChunk*>();
    std::size_t first = 0;
    for (std::size_t c = 0; c < now.size(); ++c) {
        const RecordChunk* n = now[c];
        const RecordChunk* o = c < before.size() ? before[c] : nullptr;
        // Comparing pointers is enough for a shared chunk, and it relies on a chunk not being
        // changed once a snapshot holds it.
        if (n != o) {
            for (std::size_t i = 0; i < n->count(); ++i) {
                // When the chunk has grown, items at or past the old count have nothing to be
                // compared with and are written, as the reader does not know them yet.
                if (o && i < o->count() && sameItem(*n, i, *o, i, section)) continue;
                writeItem(runs, first + i, *n, i, o, section, version);
            }
        }
        // Counts skipped chunks too, so that the indices stay those of the whole section.
        first += n->count();
    }
    return runs.close();
}

std::size_t totalCount(const Snapshot& s, int section) {
    if (section == SECTION_PLANES) return s.planeCount();
    return section == SECTION_BODIES ? s.bodyCount : s.jointCount;
}

// One run header as read from a frame. `items` points into the frame's bytes, so a Run is of use
// only while they are kept.
struct Run {
    int section, form;
    std::size_t first, count;
    const std::uint8_t* items;
};

// Writes a body's pose item (position, quaternion) into its state item and
// sources; the look and radius are the state's.
void applyBodyPose(const std::uint8_t* in, std::uint8_t* item, double* src) {
    double position[3];
    for (int k = 0; k < 3; ++k) position[k] = wire::getDouble(in + 8 * k);
    // The quaternion is stored before the pose is encoded from it, and src[4] must already hold
    // the radius that bodySphere() needs.
    for (int k = 0; k < 4; ++k) src[k] = wire::getDouble(in + 24 + 8 * k);
    encodePoseOfQuaternion(position, src, item);
    float sphere[SPHERE_FLOATS];
    bodySphere(position, src[4], sphere);
    putSphere(item + ELEMENT_WIRE_SIZE, sphere);
}

// Writes a hinge's params item into its state item; the colour is the
// state's record's.
void applyHingeParams(const std::uint8_t* in, std::uint8_t* item) {
    double p[6];
    for (int k = 0; k < 6; ++k) p[k] = wire::getDouble(in + 8 * k);
    // The colour is copied out first because encodeHingeRecord() writes over the record it stands
    // in.
    const std::uint8_t couleur[3] = {item[ELEMENT_COULEUR_OFFSET], item[ELEMENT_COULEUR_OFFSET + 1],
                                     item[ELEMENT_COULEUR_OFFSET + 2]};
    encodeHingeRecord(p, couleur, item);
    float sphere[SPHERE_FLOATS];
    hingeSphere(p, sphere);
    putSphere(item + ELEMENT_WIRE_SIZE + LINKS_SIZE, sphere);
}

// Checks nothing itself: applyFrame() has already verified the run and resized the state's items
// and sources to hold it.
void applyItem(const Run& run, std::size_t k, FrameState& state, int version) {
    const std::size_t index = run.first + k;
    std::uint8_t* item = state.items[run.section].data() + index * ITEM_SIZE[run.section];
    const std::uint8_t* in = run.items + k * wireItemSize(version, run.section, run.form);
    double* src =
        run.section == SECTION_BODIES ? state.sources.data() + index * BODY_SOURCE_DOUBLES : nullptr;
    if (run.form == FORM_RAW) {
        const std::size_t n = wireItemSize(version, run.section, FORM_RAW);
        std::memcpy(item, in, n);
        // Fills what version 1 does not send: its hinge has 184 bytes of the state's 200, so the
        // 16 of the sphere become zero.
        if (n < ITEM_SIZE[run.section]) std::memset(item + n, 0, ITEM_SIZE[run.section] - n);
        // Forgets sources from an earlier frame, which no longer describe this record; a pose for
        // the body is refused until a FORM_LOOK brings a radius again.
        if (src) std::fill_n(src, BODY_SOURCE_DOUBLES, UNKNOWN);
        return;
    }
    if (run.section == SECTION_BODIES) {
        if (run.form == FORM_LOOK) {
            std::memcpy(item + LOOK_OFFSET, in, LOOK_SIZE);
            // The radius has to be in place before applyBodyPose() computes the sphere from it.
            src[4] = wire::getDouble(in + LOOK_SIZE);
            in += LOOK_SIZE + 8;
        }
        applyBodyPose(in, item, src);
        return;
    }
    if (run.form == FORM_LOOK) {
        // The colour, as the record has it (its fourth byte zero).
        std::memcpy(item + ELEMENT_COULEUR_OFFSET, in, 3);
        item[ELEMENT_COULEUR_OFFSET + 3] = 0;
        // Links and colour go into the state item before applyHingeParams(), which reads the
        // colour back from there and leaves the links alone.
        std::memcpy(item + ELEMENT_WIRE_SIZE, in + 4, LINKS_SIZE);
        in += 4 + LINKS_SIZE;
    }
    applyHingeParams(in, item);
}

}  // namespace

void encodeFrame(const Snapshot* previous, const Snapshot& next, std::vector<std::uint8_t>& out,
                 int version) {
    out.assign(FRAME_HEADER_SIZE, 0);
    const std::uint32_t kind = previous ? FRAME_DELTA : FRAME_KEYFRAME;
    if (version == 1) {
        wire::putU32(out.data(), kind);
    } else {
        // Any version asked for other than 1 is written as FRAMES_VERSION.
        version = FRAMES_VERSION;
        out[0] = MAGIC0;
        out[1] = MAGIC1;
        out[2] = static_cast<std::uint8_t>(version);
        out[3] = static_cast<std::uint8_t>(kind);
    }
    wire::putU64(out.data() + 4, next.steps);
    wire::putDouble(out.data() + 12, next.time);
    std::uint32_t runs = 0;
    for (int s = 0; s < SECTION_COUNT; ++s) {
        wire::putU32(out.data() + 20 + 4 * s, static_cast<std::uint32_t>(totalCount(next, s)));
        // Appending runs may move the buffer, which is why the header fields are written through a
        // fresh out.data() rather than a kept pointer.
        runs += sectionRuns(previous, next, s, version, out);
    }
    wire::putU32(out.data() + 32, runs);
}

int frameVersion(const std::uint8_t* data, std::size_t size) {
    if (size < FRAME_HEADER_SIZE) return 0;
    // The magic with a version byte below 2 is no frame, as version 1 carries no magic.
    if (data[0] == MAGIC0 && data[1] == MAGIC1) return data[2] >= 2 ? data[2] : 0;
    return 1;
}

bool peekFrame(const std::uint8_t* data, std::size_t size, std::uint32_t* kind, std::uint64_t* steps,
               double* time) {
    // The outputs are left untouched on failure. The kind is handed on as found, so a caller has
    // to check it, as applyFrame() does.
    const int version = frameVersion(data, size);
    if (version == 0) return false;
    *kind = version == 1 ? wire::getU32(data) : data[3];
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
    if (!peekFrame(data, size, &kind, &steps, &time)) {
        if (size < FRAME_HEADER_SIZE) return fail("a frame shorter than its header");
        return fail("a frame of version " + std::to_string(data[2]) + ", which this program does not read");
    }
    const int version = frameVersion(data, size);
    if (version > FRAMES_VERSION)
        return fail("a frame of version " + std::to_string(version) + ", newer than this program reads");
    if (kind != FRAME_KEYFRAME && kind != FRAME_DELTA)
        return fail("a frame of unknown kind " + std::to_string(kind));
    if (kind == FRAME_DELTA && !state.started) return fail("a delta frame with no keyframe before it");
    if (kind == FRAME_DELTA && version != state.version)
        return fail("a delta frame of version " + std::to_string(version) + " after a keyframe of version " +
                    std::to_string(state.version));
    const bool whole = kind == FRAME_KEYFRAME;
    // Per section: counts is the size after this frame, known the items kept from the state,
    // covered the length of the prefix known or written so far, ends where the last run stopped.
    // With 10 bodies in the state and 12 in a delta, covered starts at 10; a run of 3 and 4 leaves
    // it there, a run of 10 and 11 makes it 12, but a run starting at 11 would leave item 10
    // unknown and fails.
    std::size_t counts[SECTION_COUNT], known[SECTION_COUNT], covered[SECTION_COUNT],
        ends[SECTION_COUNT] = {0, 0, 0};
    for (int s = 0; s < SECTION_COUNT; ++s) {
        counts[s] = wire::getU32(data + 20 + 4 * s);
        // The items known without this frame's runs.
        known[s] = covered[s] = whole ? 0 : std::min(counts[s], state.count(s));
    }
    // Every run is checked before anything is changed.
    std::vector<Run> runs;
    const std::uint32_t n = wire::getU32(data + 32);
    std::size_t at = FRAME_HEADER_SIZE;
    // A huge n cannot keep the loop going, since each run takes at least its 12 header bytes; `at`
    // does not pass size, so size - at cannot wrap.
    for (std::uint32_t r = 0; r < n; ++r) {
        if (size - at < RUN_HEADER_SIZE) return fail("a run past the end of its frame");
        const int s = data[at];
        const int form = data[at + 1];
        if (s >= SECTION_COUNT) return fail("a run of unknown section " + std::to_string(s));
        // Refusing a size of 0 here also keeps the division below from dividing by zero.
        if (form >= FORM_COUNT || wireItemSize(version, s, form) == 0)
            return fail("a run of unknown form " + std::to_string(form) + " in section " + std::to_string(s));
        const std::size_t itemSize = wireItemSize(version, s, form);
        const std::size_t first = wire::getU32(data + at + 4), count = wire::getU32(data + at + 8);
        at += RUN_HEADER_SIZE;
        if (count > (size - at) / itemSize) return fail("a run past the end of its frame");
        // first is compared with counts[s] before the subtraction, which could otherwise wrap
        // below zero.
        if (first < ends[s] || first > counts[s] || count > counts[s] - first)
            return fail("a run out of order or out of its section");
        if (first > covered[s]) return fail("a frame that leaves items unknown");
        // The test is against known, not covered, so an item added by this same frame cannot come
        // as a pose; in a keyframe known is 0 and any pose with items is refused.
        if (form == FORM_POSE) {
            // Changes items known before the frame, whose look it keeps.
            if (first + count > known[s]) return fail("a pose for an item not known before");
            if (s == SECTION_BODIES)
                for (std::size_t i = first; i < first + count; ++i)
                    if (std::isnan(state.sources[i * BODY_SOURCE_DOUBLES + 4]))
                        return fail("a pose for a body whose shape came whole");
        }
        // A NaN radius would later be read as the mark of a body that came whole.
        if (s == SECTION_BODIES && form == FORM_LOOK)
            for (std::size_t i = 0; i < count; ++i)
                if (std::isnan(wire::getDouble(data + at + i * itemSize + LOOK_SIZE)))
                    return fail("a body whose sphere radius is not a number");
        // A run that lies inside the known items must not shorten covered, hence the maximum.
        covered[s] = std::max(covered[s], first + count);
        ends[s] = first + count;
        runs.push_back({s, form, first, count, data + at});
        at += count * itemSize;
    }
    for (int s = 0; s < SECTION_COUNT; ++s)
        if (covered[s] < counts[s]) return fail("a frame that leaves items unknown");
    for (int s = 0; s < SECTION_COUNT; ++s) {
        const std::size_t chunks = (counts[s] + SNAPSHOT_CHUNK_SIZE - 1) / SNAPSHOT_CHUNK_SIZE;
        // This reads the old count from the items, so it has to come before they are resized
        // below. With chunks of 64, going from 70 to 80 items marks chunk 1 and leaves chunk 0
        // alone.
        if (whole || counts[s] != state.count(s)) {
            // A count that changes touches the last chunk.
            const std::size_t last = std::min(counts[s], state.count(s)) / SNAPSHOT_CHUNK_SIZE;
            state.dirty[s].resize(chunks, 1);
            for (std::size_t c = whole ? 0 : last; c < chunks; ++c) state.dirty[s][c] = 1;
        }
        state.dirty[s].resize(chunks, 1);
        state.items[s].resize(counts[s] * ITEM_SIZE[s]);
    }
    // Added bodies start without a radius until the runs below fill them in.
    state.sources.resize(counts[SECTION_BODIES] * BODY_SOURCE_DOUBLES, UNKNOWN);
    for (const Run& run : runs) {
        // Without this, an empty run at item 70 would still mark chunk 1 dirty, as 64 is below 70.
        if (run.count == 0) continue;
        for (std::size_t k = 0; k < run.count; ++k) applyItem(run, k, state, version);
        // Marks each chunk the run touches: first 60 with count 10 ends at 70 and marks chunks 0
        // and 1.
        for (std::size_t c = run.first / SNAPSHOT_CHUNK_SIZE; c * SNAPSHOT_CHUNK_SIZE < run.first + run.count;
             ++c)
            state.dirty[run.section][c] = 1;
    }
    state.started = true;
    state.version = version;
    state.steps = steps;
    state.time = time;
    return true;
}

}  // namespace recording

}  // namespace quorel
