// Which elements meet a view request's volume. Pure functions over plain
// arrays: no state, safe from any thread.
#pragma once

#include <quorel/records.h>

#include <cstddef>
#include <cstdint>

// A view volume ready for sphere tests: six planes with unit normals
// pointing out, or `everything` when the request could not be trusted.
// `wholeChunks` tells whether its planes are small enough for chunkSide()
// to decide for whole chunks (see there).
struct CullVolume {
    float planes[FRUSTUM_PLANE_COUNT][4];
    bool everything;
    bool wholeChunks;
    // The planes again in doubles for chunkSide(), with the absolute values
    // of their normals and the part of its margin that depends on the plane.
    double chunkPlanes[FRUSTUM_PLANE_COUNT][4];
    double chunkNormalSizes[FRUSTUM_PLANE_COUNT][3];
    double chunkMargins[FRUSTUM_PLANE_COUNT];
};

// A box (in doubles) around the centres of a chunk's spheres, with the
// smallest and largest of their radii. `usable` is false when the chunk's
// spheres are not all finite and of a moderate size: each of them must then
// be tested on its own.
struct ChunkBound {
    double centre[3] = {0, 0, 0};
    double half[3] = {0, 0, 0};  // half the box's extent on each axis
    double minRadius = 0;
    double maxRadius = 0;
    bool usable = false;
};

// Bit p of a plane set stands for plane p of the volume.
constexpr unsigned ALL_PLANES = (1u << FRUSTUM_PLANE_COUNT) - 1;

// Where a chunk of spheres lies against a volume.
enum class ChunkSide {
    Outside,    // no sphere of the chunk meets the volume
    Inside,     // every sphere of the chunk meets the volume
    Straddles,  // undecided: test each sphere
};

// Turns a request into a cull volume: every plane divided by the length of
// its normal (the side planes of a request are not normalised). A plane with
// a coefficient that is not finite, or with a zero normal, makes a volume that
// lets everything through.
CullVolume prepareCullVolume(const frustum_s& request);

// Whether the sphere (x, y, z, radius) meets the volume: it is outside only
// when its centre is farther than its radius outside one of the planes, so a
// sphere that touches a plane or straddles it meets the volume. A sphere with
// a NaN coordinate meets every volume.
bool sphereMeetsVolume(const CullVolume& volume, const float* sphere);

// For each of `count` spheres (SPHERE_FLOATS floats each, back to back),
// writes 1 to visible[i] when it meets the volume and 0 when not.
void cullSpheres(const CullVolume& volume, const float* spheres, std::size_t count, std::uint8_t* visible);

// The bound of `count` spheres (SPHERE_FLOATS floats each, back to back).
ChunkBound boundSpheres(const float* spheres, std::size_t count);

// A bound holding every sphere that any of the `count` bounds holds; usable
// only when every one of them is.
ChunkBound mergeBounds(const ChunkBound* bounds, std::size_t count);

// Where the spheres held by `bound` lie against the volume, decided with one
// test a plane. Outside and Inside are only answered when every sphere alone
// would have the same answer from sphereMeetsVolume(), rounding included;
// an unusable bound, or a volume without `wholeChunks`, always straddles.
ChunkSide chunkSide(const CullVolume& volume, const ChunkBound& bound);

// chunkSide(), also telling for a chunk that straddles which planes it
// straddles: the others hold every sphere of the chunk on their inside, so
// testing a sphere against only the planes in `*straddled` gives the same
// answer as sphereMeetsVolume().
ChunkSide chunkSide(const CullVolume& volume, const ChunkBound& bound, unsigned* straddled);

// chunkSide() when the chunk is known to lie inside every plane not in
// `planes` (a set of plane bits): only the planes in it are tested, and
// `*straddled` is a subset of it.
ChunkSide chunkSideAgainst(const CullVolume& volume, const ChunkBound& bound, unsigned planes,
                           unsigned* straddled);

// The flags of a chunk that straddles the planes `straddled`, its spheres
// cut into parts of `partSize` (the last may be shorter) each bounded by
// parts[k]: a part wholly inside or outside is decided by its bound, the
// spheres of the others are tested one by one. Writes the same flags as
// cullSpheres().
void cullChunkParts(const CullVolume& volume, unsigned straddled, const ChunkBound* parts,
                    std::size_t partSize, const float* spheres, std::size_t count, std::uint8_t* visible);

// For each of `count` spheres, writes 1 to visible[i] when it lies within its
// radius of the inside of every plane in `planes` (a set of plane bits), and
// 0 when not. With ALL_PLANES, the same as cullSpheres().
void cullSpheresAgainst(const CullVolume& volume, unsigned planes, const float* spheres, std::size_t count,
                        std::uint8_t* visible);

// cullSpheres() for the spheres of one chunk, whole chunks first: writes the
// same flags and returns the chunk's side (Inside or Outside when every flag
// is 1 or 0 by the chunk's bound alone). The spheres of a chunk that
// straddles are tested against the planes it straddles only.
ChunkSide cullChunk(const CullVolume& volume, const ChunkBound& bound, const float* spheres,
                    std::size_t count, std::uint8_t* visible);
