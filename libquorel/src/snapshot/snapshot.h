// What the simulation publishes after a step: every element already encoded
// as its wire record, with what culling needs. Immutable once published, so
// any number of threads may read one at the same time.
#pragma once

#include <quorel/records.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cull/culling.h"

// Bodies and joints are cut into chunks of this many elements; a chunk in
// which nothing moved is shared with the previous snapshot.
constexpr std::size_t SNAPSHOT_CHUNK_SIZE = 64;

// The spheres of a chunk of bodies are bounded again in parts of this many,
// so a chunk across the edge of a view has most of its spheres decided a
// part at a time.
constexpr std::size_t SNAPSHOT_PART_SIZE = 16;

// Chunks of bodies are bounded again in groups of this many, so that a view
// of a small part of a large scene leaves most chunks out a group at a time.
constexpr std::size_t SNAPSHOT_GROUP_CHUNKS = 16;

// Floats per bounding sphere: centre x, y, z, then radius.
constexpr std::size_t SPHERE_FLOATS = 4;

// Links per joint record: the indices of its two bodies, -1 for none.
constexpr std::size_t JOINT_LINKS = 2;

// A run of encoded records. For bodies, spheres holds one bounding sphere a
// record, bound a box around them all and parts a box around each run of
// SNAPSHOT_PART_SIZE of them, made with the chunk (so a chunk shared between
// snapshots is bounded once); for joints, links holds two body indices a
// record.
struct RecordChunk {
    std::vector<std::uint8_t> records;
    std::vector<float> spheres;
    ChunkBound bound;
    std::vector<ChunkBound> parts;
    std::vector<std::int32_t> links;

    // Number of records in the chunk.
    std::size_t count() const { return records.size() / ELEMENT_WIRE_SIZE; }
};

// The state of a universe after one step. Every chunk of bodies but the last
// holds exactly SNAPSHOT_CHUNK_SIZE records, so body i is record i % size of
// chunk i / size; joints are chunked the same way.
struct Snapshot {
    std::uint64_t steps = 0;
    double time = 0.0;
    // Tells snapshots apart by what they hold: two snapshots of one universe
    // with the same content, other than 0, hold the very same chunks (a
    // snapshot restamped, or built again where nothing moved). 0: unknown.
    std::uint64_t content = 0;
    std::shared_ptr<const RecordChunk> planes;
    std::vector<std::shared_ptr<const RecordChunk>> bodies;
    // The bound of each chunk of bodies again, side by side, so culling
    // reads the chunks that are left out nowhere else.
    std::vector<ChunkBound> bodyBounds;
    // A bound of each run of SNAPSHOT_GROUP_CHUNKS of those bounds.
    std::vector<ChunkBound> groupBounds;
    std::vector<std::shared_ptr<const RecordChunk>> joints;
    std::size_t bodyCount = 0;
    std::size_t jointCount = 0;

    // Number of plane records.
    std::size_t planeCount() const { return planes ? planes->count() : 0; }
};

// Every record of the snapshot in reply order (planes, bodies, joints),
// back to back.
std::vector<std::uint8_t> allRecords(const Snapshot& snapshot);
