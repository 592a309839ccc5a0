// One published state of a scene, read-only: what a World publishes after
// a step, or a Replay after a frame, as servers, recorders and the web
// endpoint read it.
#pragma once

#include <quorel/export.h>
#include <quorel/vec3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorel {

struct Snapshot;

// A run of `count` element records of one kind, back to back, each
// ELEMENT_WIRE_SIZE bytes in the wire format of <quorel/records.h>, standing
// for the elements `first` .. `first + count - 1` of that kind.
struct RecordRun {
    const std::uint8_t* records = nullptr;  // the first record's first byte
    std::size_t count = 0;                  // records in the run
    std::size_t first = 0;                  // index of the run's first element
};

// A sphere that holds all that is drawn for one element, in world
// coordinates (metres).
struct BoundingSphere {
    Vec3 center;        // the sphere's center
    double radius = 0;  // its radius
};

// A published state: the step it follows, its simulated time, and every
// element already encoded as its wire record (planes, bodies, joints, in the
// order viewers get them). A Frame is a cheap handle: copies share the same
// immutable state, which stays valid as long as one copy holds it, and may
// be read from any number of threads at the same time. An empty Frame (made
// by default, or the latest of a source that published nothing yet) holds
// no element and counts 0 steps.
class QUOREL_API Frame {
  public:
    // An empty frame.
    Frame();
    // Releases this handle's share of the state.
    ~Frame();
    // Another handle on the same state.
    Frame(const Frame&);
    // Makes this a handle on the state of `other`.
    Frame& operator=(const Frame& other);

    // Whether the frame holds no published state.
    bool empty() const;

    // The number of steps simulated before this state.
    std::uint64_t step() const;
    // The simulated time of this state, in seconds.
    double time() const;

    // Number of plane records.
    std::size_t planeCount() const;
    // Number of body records.
    std::size_t bodyCount() const;
    // Number of joint records.
    std::size_t jointCount() const;

    // The plane records as runs covering planes 0 .. planeCount() - 1 in
    // order. The pointers stay valid as long as this frame (or a copy) is
    // held; so for bodies() and joints().
    std::vector<RecordRun> planes() const;
    // The body records, as planes() has the planes'.
    std::vector<RecordRun> bodies() const;
    // The joint records, as planes() has the planes'.
    std::vector<RecordRun> joints() const;

    // Every record in reply order (planes, bodies, joints), copied back to
    // back.
    std::vector<std::uint8_t> records() const;

    // The bounding sphere of body `index`; false, leaving `sphere` as it
    // is, when index >= bodyCount() or the state holds none for it.
    bool bodySphere(std::size_t index, BoundingSphere& sphere) const;

    // Whether this frame and `other` hold the very same published state (a
    // source publishing again where nothing changed may publish a new state
    // with the same records: this tells only that it is the same one).
    bool sameAs(const Frame& other) const;

  private:
    friend struct FrameAccess;  // how the library makes and reads frames
    std::shared_ptr<const Snapshot> snapshot_;
};

}  // namespace quorel
