// Our own frames in a recording: a universe's snapshot, what the records it
// serves are computed from and what culling needs, written whole (a
// keyframe) or as what changed since the frame before (a delta). Pure:
// snapshots and bytes in, bytes and states out. Every number little-endian.
//
// Version 2, written from now on:
//
//   offset  size  field
//   0       2     'q', 'f'
//   2       1     version: 2
//   3       1     kind: FRAME_KEYFRAME or FRAME_DELTA
//   4       8     steps simulated
//   12      8     simulated time, seconds (an IEEE double)
//   20      4     number of planes after this frame
//   24      4     number of bodies after this frame
//   28      4     number of hinges after this frame
//   32      4     number of runs
//   36            the runs, each: u8 section (FrameSection), u8 form
//                 (ItemForm), 2 bytes zero, u32 first item, u32 count, then
//                 count items of that section and form:
//
//   section  form       bytes  item
//   planes   FORM_RAW   176    its record
//   bodies   FORM_RAW   192    its record, its sphere (4 floats: x, y, z, r)
//   bodies   FORM_POSE  56     position (3 doubles), quaternion (w, x, y, z)
//   bodies   FORM_LOOK  120    record bytes 120 to 176 (type, params,
//                              colour), sphere radius (double), then a pose
//   hinges   FORM_RAW   200    its record, its bodies' indices (2 signed
//                              32-bit, -1 for none), its sphere
//   hinges   FORM_POSE  48     its params (anchor, scaled axis: 6 doubles)
//   hinges   FORM_LOOK  60     colour (u32: r, g, b, 0), bodies' indices,
//                              then its params
//
// A body's record is its position with the rotation of its quaternion
// (encodePoseOfQuaternion()) and the look last given for it; its sphere is
// bodySphere() of its position and radius; a hinge's record and sphere are
// encodeHingeRecord() and hingeSphere() of its params. FORM_POSE changes an
// item known before the frame; FORM_RAW is for what those functions do not
// give bit for bit. A keyframe's runs cover every item; a delta's runs hold
// the items that changed, in increasing order, and every item beyond the
// previous counts.
//
// Version 1 (still read): the same header but for its first 4 bytes, a u32
// kind; runs with no form (byte 1 zero), of raw items only, hinges 184
// bytes (no sphere).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorel {

struct Snapshot;

namespace recording {

// The channel of our frames: topic, message encoding, and the version of
// the frame format written (channel metadata "version"); every version from
// FRAMES_OLDEST_VERSION on is read.
constexpr const char* FRAMES_TOPIC = "/quorel/frames";
constexpr const char* FRAMES_ENCODING = "quorel-frame";
constexpr const char* FRAMES_VERSION_KEY = "version";
constexpr int FRAMES_VERSION = 2;
constexpr int FRAMES_OLDEST_VERSION = 1;

// The channel of the foxglove.SceneUpdate messages.
constexpr const char* SCENE_TOPIC = "/quorel/scene";

// The metadata record's name.
constexpr const char* METADATA_NAME = "quorel";

constexpr std::uint32_t FRAME_KEYFRAME = 1;
constexpr std::uint32_t FRAME_DELTA = 2;

enum FrameSection : std::uint8_t { SECTION_PLANES = 0, SECTION_BODIES = 1, SECTION_JOINTS = 2 };
constexpr int SECTION_COUNT = 3;

enum ItemForm : std::uint8_t { FORM_RAW = 0, FORM_POSE = 1, FORM_LOOK = 2 };
constexpr int FORM_COUNT = 3;

constexpr std::size_t FRAME_HEADER_SIZE = 36;
constexpr std::size_t RUN_HEADER_SIZE = 12;

// Bytes of one item of each section in a FrameState: its record, then for
// bodies its sphere, for hinges its links and its sphere.
constexpr std::size_t ITEM_SIZE[SECTION_COUNT] = {176, 176 + 16, 176 + 8 + 16};

// Writes into `out` the frame of `next` in `version` (1 or 2): a keyframe
// when `previous` is null, else the delta from `previous` (an earlier
// snapshot of the same universe) to `next`. Chunks shared by the two are
// skipped unread.
void encodeFrame(const Snapshot* previous, const Snapshot& next, std::vector<std::uint8_t>& out,
                 int version = FRAMES_VERSION);

// A universe as frames rebuild it: the items of each section back to back.
struct FrameState {
    bool started = false;  // a keyframe was applied
    int version = 0;       // the version of the frames applied
    std::uint64_t steps = 0;
    double time = 0.0;
    std::vector<std::uint8_t> items[SECTION_COUNT];
    // Per body, BODY_SOURCE_DOUBLES: the quaternion and the sphere radius
    // its item was computed from; the radius is NaN where the item came
    // whole.
    std::vector<double> sources;
    // Per chunk of SNAPSHOT_CHUNK_SIZE items, whether a frame wrote into it
    // since the flags were last cleared.
    std::vector<std::uint8_t> dirty[SECTION_COUNT];

    std::size_t count(int section) const { return items[section].size() / ITEM_SIZE[section]; }
    // Whether the hinges' items hold their spheres (version 1 has none).
    bool hingeSpheres() const { return version >= 2; }
};

// The kind, steps and time of a frame of any version, read without applying
// it. Returns false when `size` bytes cannot be a frame's header.
bool peekFrame(const std::uint8_t* data, std::size_t size, std::uint32_t* kind, std::uint64_t* steps,
               double* time);

// The version of the frame of `size` bytes at `data`: 2 and up as it says,
// 1 for a frame without a version, 0 when it cannot be a frame.
int frameVersion(const std::uint8_t* data, std::size_t size);

// Applies the frame of `size` bytes to `state`. Returns false, leaving
// `state` as it was and saying why in `why`, when the frame is malformed:
// an unknown version, kind, section or form, a run past the frame's end,
// out of order, out of its section or leaving items unknown, a pose for an
// item not known before, a delta with no keyframe before it or of another
// version than it.
bool applyFrame(const std::uint8_t* data, std::size_t size, FrameState& state, std::string* why);

}  // namespace recording

}  // namespace quorel
