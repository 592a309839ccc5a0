// Our own frames in a recording: a universe's snapshot as the records it
// serves, with what culling needs, written whole (a keyframe) or as what
// changed since the frame before (a delta). Pure: snapshots and bytes in,
// bytes and states out. Every number little-endian:
//
//   offset  size  field
//   0       4     kind: FRAME_KEYFRAME or FRAME_DELTA
//   4       8     steps simulated
//   12      8     simulated time, seconds (an IEEE double)
//   20      4     number of planes after this frame
//   24      4     number of bodies after this frame
//   28      4     number of hinges after this frame
//   32      4     number of runs
//   36            the runs, each:
//                   u8 section (FrameSection), 3 bytes zero, u32 first
//                   item, u32 count, then count items of the section's size:
//                   a plane its 176-byte record; a body its record and its
//                   bounding sphere (4 floats: x, y, z, radius); a hinge its
//                   record and its bodies' indices (2 signed 32-bit, -1 for
//                   none)
//
// A keyframe's runs cover every item; a delta's runs hold the items that
// changed, in increasing order, and every item beyond the previous counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorel {

struct Snapshot;

namespace recording {

// The channel of our frames: topic, message encoding, and the version of
// the frame format (channel metadata "version").
constexpr const char* FRAMES_TOPIC = "/quorel/frames";
constexpr const char* FRAMES_ENCODING = "quorel-frame";
constexpr const char* FRAMES_VERSION_KEY = "version";
constexpr int FRAMES_VERSION = 1;

// The channel of the foxglove.SceneUpdate messages.
constexpr const char* SCENE_TOPIC = "/quorel/scene";

// The metadata record's name.
constexpr const char* METADATA_NAME = "quorel";

constexpr std::uint32_t FRAME_KEYFRAME = 1;
constexpr std::uint32_t FRAME_DELTA = 2;

enum FrameSection : std::uint8_t { SECTION_PLANES = 0, SECTION_BODIES = 1, SECTION_JOINTS = 2 };
constexpr int SECTION_COUNT = 3;

constexpr std::size_t FRAME_HEADER_SIZE = 36;
constexpr std::size_t RUN_HEADER_SIZE = 12;

// Bytes of one item of each section.
constexpr std::size_t ITEM_SIZE[SECTION_COUNT] = {176, 176 + 16, 176 + 8};

// Writes into `out` the frame of `next`: a keyframe when `previous` is
// null, else the delta from `previous` (an earlier snapshot of the same
// universe) to `next`. Chunks shared by the two are skipped unread.
void encodeFrame(const Snapshot* previous, const Snapshot& next, std::vector<std::uint8_t>& out);

// A universe as frames rebuild it: the items of each section back to back.
struct FrameState {
    bool started = false;  // a keyframe was applied
    std::uint64_t steps = 0;
    double time = 0.0;
    std::vector<std::uint8_t> items[SECTION_COUNT];
    // Per chunk of SNAPSHOT_CHUNK_SIZE items, whether a frame wrote into it
    // since the flags were last cleared.
    std::vector<std::uint8_t> dirty[SECTION_COUNT];

    std::size_t count(int section) const { return items[section].size() / ITEM_SIZE[section]; }
};

// The kind, steps and time of a frame, read without applying it. Returns
// false when `size` bytes cannot be a frame's header.
bool peekFrame(const std::uint8_t* data, std::size_t size, std::uint32_t* kind, std::uint64_t* steps,
               double* time);

// Applies the frame of `size` bytes to `state`. Returns false, leaving
// `state` as it was and saying why in `why`, when the frame is malformed:
// an unknown kind, a run past the frame's end, out of order, out of its
// section or leaving items unknown, a delta with no keyframe before it.
bool applyFrame(const std::uint8_t* data, std::size_t size, FrameState& state, std::string* why);

}  // namespace recording

}  // namespace quorel
