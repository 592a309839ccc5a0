#include "cull/culling.h"

#include <algorithm>
#include <cmath>

#include "snapshot/snapshot.h"

namespace {

// Largest coordinate, radius or plane offset for which whole chunks are
// decided at once. Below it the float sums of a sphere test cannot overflow,
// and their rounding stays within CHUNK_MARGIN of their size.
constexpr double MODERATE = 1e18;

// Relative margin kept by chunkSide() between a chunk and a plane, far above
// the rounding of a float sphere test (a few parts in 1e7 of its terms).
constexpr double CHUNK_MARGIN = 1e-6;

// Absolute margin, for terms so small that floats lose their precision.
constexpr double CHUNK_MARGIN_FLOOR = 1e-30;

// Divides the plane by the length of its normal. Returns false when the plane
// cannot be used: a coefficient that is not finite, or a zero normal.
bool normalisePlane(const float* in, float* out) {
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(in[k])) return false;
    const double length = std::sqrt(double(in[0]) * in[0] + double(in[1]) * in[1] + double(in[2]) * in[2]);
    if (!(length > 0)) return false;
    for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<float>(in[k] / length);
        if (!std::isfinite(out[k])) return false;
    }
    return true;
}

}  // namespace

CullVolume prepareCullVolume(const frustum_s& request) {
    CullVolume v{};
    v.everything = false;
    v.wholeChunks = true;
    for (std::size_t p = 0; p < FRUSTUM_PLANE_COUNT; ++p) {
        if (!normalisePlane(request.planes[p], v.planes[p])) v.everything = true;
        if (!(std::fabs(v.planes[p][3]) <= MODERATE)) v.wholeChunks = false;
        for (int k = 0; k < 4; ++k) v.chunkPlanes[p][k] = v.planes[p][k];
        for (int k = 0; k < 3; ++k) v.chunkNormalSizes[p][k] = std::fabs(v.chunkPlanes[p][k]);
        v.chunkMargins[p] = CHUNK_MARGIN * std::fabs(v.chunkPlanes[p][3]) + CHUNK_MARGIN_FLOOR;
    }
    return v;
}

namespace {

// Whether the sphere is within its radius of the inside of every plane. Local
// and branch-free, so the loop of cullSpheres() inlines it rather than calling
// the exported function through the shared library's table for each sphere.
inline bool meetsPlanes(const CullVolume& volume, const float* sphere) {
    bool inside = true;
    for (std::size_t p = 0; p < FRUSTUM_PLANE_COUNT; ++p) {
        const float* n = volume.planes[p];
        const float distance = n[0] * sphere[0] + n[1] * sphere[1] + n[2] * sphere[2] + n[3];
        inside &= !(distance > sphere[3]);
    }
    return inside;
}

}  // namespace

bool sphereMeetsVolume(const CullVolume& volume, const float* sphere) {
    return volume.everything || meetsPlanes(volume, sphere);
}

void cullSpheres(const CullVolume& volume, const float* spheres, std::size_t count, std::uint8_t* visible) {
    if (volume.everything) {
        std::fill(visible, visible + count, std::uint8_t{1});
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        visible[i] = meetsPlanes(volume, spheres + i * SPHERE_FLOATS) ? 1 : 0;
}

void cullSpheresAgainst(const CullVolume& volume, unsigned planes, const float* spheres, std::size_t count,
                        std::uint8_t* visible) {
    if (volume.everything || (planes & ALL_PLANES) == 0) {
        std::fill(visible, visible + count, std::uint8_t{1});
        return;
    }
    if ((planes & ALL_PLANES) == ALL_PLANES) {
        cullSpheres(volume, spheres, count, visible);
        return;
    }
    // One pass a plane; each computes the very sum meetsPlanes() does, so
    // the flags are the same.
    std::fill(visible, visible + count, std::uint8_t{1});
    for (std::size_t p = 0; p < FRUSTUM_PLANE_COUNT; ++p) {
        if (!(planes & (1u << p))) continue;
        const float a = volume.planes[p][0], b = volume.planes[p][1], c = volume.planes[p][2],
                    d = volume.planes[p][3];
        for (std::size_t i = 0; i < count; ++i) {
            const float* s = spheres + i * SPHERE_FLOATS;
            const float distance = a * s[0] + b * s[1] + c * s[2] + d;
            visible[i] &= static_cast<std::uint8_t>(!(distance > s[3]));
        }
    }
}

ChunkBound boundSpheres(const float* spheres, std::size_t count) {
    ChunkBound b;
    if (count == 0) return b;
    double low[3], high[3];
    for (int k = 0; k < 3; ++k) low[k] = high[k] = spheres[k];
    b.minRadius = b.maxRadius = spheres[3];
    bool moderate = true;
    for (std::size_t i = 0; i < count; ++i) {
        const float* s = spheres + i * SPHERE_FLOATS;
        for (std::size_t k = 0; k < SPHERE_FLOATS; ++k) moderate &= std::fabs(s[k]) <= MODERATE;
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], double(s[k]));
            high[k] = std::max(high[k], double(s[k]));
        }
        b.minRadius = std::min(b.minRadius, double(s[3]));
        b.maxRadius = std::max(b.maxRadius, double(s[3]));
    }
    for (int k = 0; k < 3; ++k) {
        b.centre[k] = 0.5 * (low[k] + high[k]);
        // The larger side, so the centre's rounding cuts no extreme centre off.
        b.half[k] = std::max(high[k] - b.centre[k], b.centre[k] - low[k]);
    }
    b.usable = moderate;  // false as well when a value is NaN
    return b;
}

ChunkBound mergeBounds(const ChunkBound* bounds, std::size_t count) {
    ChunkBound b;
    if (count == 0) return b;
    double low[3], high[3];
    for (int k = 0; k < 3; ++k) {
        low[k] = bounds[0].centre[k] - bounds[0].half[k];
        high[k] = bounds[0].centre[k] + bounds[0].half[k];
    }
    b.minRadius = bounds[0].minRadius;
    b.maxRadius = bounds[0].maxRadius;
    bool usable = true;
    for (std::size_t i = 0; i < count; ++i) {
        const ChunkBound& c = bounds[i];
        usable &= c.usable;
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], c.centre[k] - c.half[k]);
            high[k] = std::max(high[k], c.centre[k] + c.half[k]);
        }
        b.minRadius = std::min(b.minRadius, c.minRadius);
        b.maxRadius = std::max(b.maxRadius, c.maxRadius);
    }
    for (int k = 0; k < 3; ++k) {
        b.centre[k] = 0.5 * (low[k] + high[k]);
        b.half[k] = std::max(high[k] - b.centre[k], b.centre[k] - low[k]);
    }
    b.usable = usable;
    return b;
}

ChunkSide chunkSide(const CullVolume& volume, const ChunkBound& bound) {
    unsigned straddled;
    return chunkSide(volume, bound, &straddled);
}

ChunkSide chunkSide(const CullVolume& volume, const ChunkBound& bound, unsigned* straddled) {
    return chunkSideAgainst(volume, bound, ALL_PLANES, straddled);
}

ChunkSide chunkSideAgainst(const CullVolume& volume, const ChunkBound& bound, unsigned planes,
                           unsigned* straddled) {
    planes &= ALL_PLANES;
    *straddled = planes;
    if (volume.everything) return ChunkSide::Inside;
    if (!volume.wholeChunks || !bound.usable) return planes == 0 ? ChunkSide::Inside : ChunkSide::Straddles;
    const double size = std::fabs(bound.centre[0]) + std::fabs(bound.centre[1]) + std::fabs(bound.centre[2]) +
                        bound.half[0] + bound.half[1] + bound.half[2];
    const double sizeMargin = CHUNK_MARGIN * size;
    unsigned across = 0;
    for (std::size_t p = 0; p < FRUSTUM_PLANE_COUNT; ++p) {
        if (!(planes & (1u << p))) continue;
        const double* n = volume.chunkPlanes[p];
        const double* m = volume.chunkNormalSizes[p];
        const double distance =
            n[0] * bound.centre[0] + n[1] * bound.centre[1] + n[2] * bound.centre[2] + n[3];
        const double extent = m[0] * bound.half[0] + m[1] * bound.half[1] + m[2] * bound.half[2];
        const double margin = sizeMargin + volume.chunkMargins[p];
        // Every centre is at least distance - extent out of this plane.
        if (distance - extent > bound.maxRadius + margin) return ChunkSide::Outside;
        // Every centre is at most distance + extent out of it: the whole
        // chunk is inside this plane, else some sphere may cross it.
        if (!(distance + extent < bound.minRadius - margin)) across |= 1u << p;
    }
    *straddled = across;
    return across == 0 ? ChunkSide::Inside : ChunkSide::Straddles;
}

void cullChunkParts(const CullVolume& volume, unsigned straddled, const ChunkBound* parts,
                    std::size_t partSize, const float* spheres, std::size_t count, std::uint8_t* visible) {
    if (partSize == 0) partSize = count;
    for (std::size_t first = 0, k = 0; first < count; first += partSize, ++k) {
        const std::size_t n = std::min(partSize, count - first);
        unsigned planes;
        switch (chunkSideAgainst(volume, parts[k], straddled, &planes)) {
            case ChunkSide::Inside:
                std::fill_n(visible + first, n, std::uint8_t{1});
                break;
            case ChunkSide::Outside:
                std::fill_n(visible + first, n, std::uint8_t{0});
                break;
            case ChunkSide::Straddles:
                cullSpheresAgainst(volume, planes, spheres + first * SPHERE_FLOATS, n, visible + first);
                break;
        }
    }
}

ChunkSide cullChunk(const CullVolume& volume, const ChunkBound& bound, const float* spheres,
                    std::size_t count, std::uint8_t* visible) {
    unsigned straddled;
    const ChunkSide side = chunkSide(volume, bound, &straddled);
    if (side == ChunkSide::Straddles)
        cullSpheresAgainst(volume, straddled, spheres, count, visible);
    else
        std::fill(visible, visible + count, static_cast<std::uint8_t>(side == ChunkSide::Inside ? 1 : 0));
    return side;
}
