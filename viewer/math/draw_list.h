// The element list of one reply, as the frame loop draws it: every record in
// reply order, and, for drawing in batches, the solids drawn many times
// (boxes, balls, cylinders, and a capsule as a cylinder and two balls) laid
// out once per reply as instances a GL buffer takes as they are.
//
// Batches follow the element order where it shows: a hinge (or any joint)
// sets the line width that every later outline is drawn with, so the list
// is cut into segments at each joint, and a frame draws each segment's own elements
// (planes and types drawn one by one), then its batches, then the hinge that
// ends it. Within a segment the order only matters where two surfaces lie at
// exactly the same depth.
//
// Pure data built from wire images: no GL.
#pragma once

#include <quorel/records.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Shapes drawn in batches, each from one mesh.
enum BatchShape : int { BATCH_BOX = 0, BATCH_BALL, BATCH_CYLINDER, BATCH_SHAPES };

// One solid as the GL reads it, 64 bytes: the rows of the element frame's
// rotation with the position as their fourth entry (world = row . (q, 1)),
// the mesh's scale, and the colour.
struct Instance {
    float frame[3][4];
    // Box: its edges; ball: the radius in [0]; cylinder: the radius in [0]
    // and the length in [1] (the mesh is scaled by (r, r, length) and moved
    // by -length / 2 along z).
    float size[3];
    std::uint8_t colour[4];  // couleur, then 255
};
static_assert(sizeof(Instance) == 64, "the GL reads instances 64 bytes apart");

// A stretch of the list that ends at a hinge (or at the end of the list).
struct Segment {
    std::uint32_t looseBegin = 0, looseEnd = 0;  // its range in DrawList::loose
    std::uint32_t first[BATCH_SHAPES] = {};      // its range in each instance array
    std::uint32_t count[BATCH_SHAPES] = {};
    std::int64_t hinge = -1;  // the index of the hinge that ends it, or -1
};

struct DrawList {
    // Every record of the reply, in reply order.
    std::vector<element_s> elements;
    // Whether the records are also laid out for batches (set before the
    // first record is added): instances, loose and segments below.
    bool batched = false;
    // What changed since the list before: set by whoever stores the list.
    unsigned long version = 0;

    std::vector<Instance> instances[BATCH_SHAPES];
    // Indices of the records drawn one by one that are not hinges, in order.
    std::vector<std::uint32_t> loose;
    // At least one; the last is open (no hinge).
    std::vector<Segment> segments = std::vector<Segment>(1);

    // Forgets every record, keeping the storage.
    void clear();

    // Appends the n records whose 176-byte wire images lie one after the
    // other from `images`: decoded into elements and, when batched, straight
    // into the instances of their shape.
    void append(const std::uint8_t* images, std::size_t n);
};

// The instance of a box, ball or cylinder record (its wire image), doubles
// rounded to float. Returns false, writing nothing, for any other type.
bool decodeInstance(const std::uint8_t image[ELEMENT_WIRE_SIZE], BatchShape* shape, Instance* out);

// The two balls of a capsule record: the element frame moved by -length / 2
// and +length / 2 along its own z (in double precision, then rounded), the
// radius in size[0]; and its cylinder.
void decodeCapsule(const std::uint8_t image[ELEMENT_WIRE_SIZE], Instance balls[2], Instance* cylinder);
