// What the simulation publishes after a step: every element already encoded
// as its wire record, with a bounding sphere for culling. Immutable once
// published, so any number of threads may read one at the same time.
#pragma once

#include <quorel/records.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorel {

class CullIndex;

// Bodies and joints are cut into chunks of this many elements; a chunk in
// which nothing moved is shared with the previous snapshot.
constexpr std::size_t SNAPSHOT_CHUNK_SIZE = 64;

// Links per joint record: the indices of its two bodies, -1 for none.
constexpr std::size_t JOINT_LINKS = 2;

// A run of encoded records. For bodies and joints, spheres holds a bounding
// sphere of what is drawn for each record (four floats: centre x, y, z and
// radius); for joints, links holds two body indices a record.
//
// For bodies, sources may hold what each record and sphere were computed
// from beyond the record itself (BODY_SOURCE_DOUBLES a record: the
// quaternion of the body's geometry and the radius of its sphere), for a
// recorder to store that instead of the record; empty where not known.
struct RecordChunk {
    std::vector<std::uint8_t> records;
    std::vector<float> spheres;
    std::vector<std::int32_t> links;
    std::vector<double> sources;

    // Number of records in the chunk.
    std::size_t count() const { return records.size() / ELEMENT_WIRE_SIZE; }
};

// The state of a universe after one step. Every chunk of bodies but the last
// holds exactly SNAPSHOT_CHUNK_SIZE records, so body i is record i % size of
// chunk i / size; joints are chunked the same way.
struct Snapshot {
    Snapshot();

    std::uint64_t steps = 0;
    double time = 0.0;
    // Tells snapshots apart by what they hold: two snapshots of one universe
    // with the same content, other than 0, hold the very same chunks (a
    // snapshot restamped, or built again where nothing moved). 0: unknown.
    std::uint64_t content = 0;
    std::shared_ptr<const RecordChunk> planes;
    std::vector<std::shared_ptr<const RecordChunk>> bodies;
    std::vector<std::shared_ptr<const RecordChunk>> joints;
    std::size_t bodyCount = 0;
    std::size_t jointCount = 0;

    // Number of plane records.
    std::size_t planeCount() const { return planes ? planes->count() : 0; }

    // The culling index of the spheres of the bodyCount bodies, then of the
    // jointCount joints (element bodyCount + j is joint j), made from the
    // chunks by the first caller, from any thread, once the snapshot is
    // complete. An element whose chunk holds no sphere for it meets every
    // volume.
    const std::shared_ptr<const CullIndex>& cullIndex() const;

    // Where the records of each chunk of bodies are, made with the culling
    // index: copies of them in one block, chunk after chunk, each chunk at
    // SNAPSHOT_CHUNK_SIZE records from the last, so that a run of bodies in
    // view is one run of bytes even where it crosses chunks, and a reply
    // gathers records without reading the chunks it leaves out.
    struct ChunkRecords {
        const std::uint8_t* data;
        std::size_t count;
    };
    const std::vector<ChunkRecords>& bodyRecords() const;

    // Makes the snapshot share the index of `other`, which holds the very
    // same chunks; a copy of a snapshot shares its index already.
    void shareIndex(const Snapshot& other) { index_ = other.index_; }

    // Lets the snapshot's index, once made, keep the order of the latest
    // index made for `earlier` or for a snapshot before it (an earlier state
    // of the same scene) rather than sorting its spheres anew. Before the
    // snapshot is published.
    void followIndexOf(const Snapshot& earlier);

  private:
    struct IndexSlot;
    IndexSlot& madeIndex() const;
    std::shared_ptr<IndexSlot> index_;
};

// Every record of the snapshot in reply order (planes, bodies, joints),
// back to back.
std::vector<std::uint8_t> allRecords(const Snapshot& snapshot);

}  // namespace quorel
