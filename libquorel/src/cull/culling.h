// Whether a sphere meets a view request's volume: the test every culled
// element goes through, and the slow sphere-by-sphere culling that the
// index in cull_index.h must agree with. Pure functions: safe from any
// thread.
#pragma once

#include <quorel/records.h>

#include <cstddef>
#include <cstdint>

namespace quorel {

// Floats per bounding sphere: centre x, y, z, then radius.
constexpr std::size_t SPHERE_FLOATS = 4;

// A view volume ready for sphere tests: six planes with unit normals
// pointing out, or `everything` when the request could not be trusted.
// `bounded` tells whether its planes are small enough for a bound of many
// spheres to be decided at once (see cull_index.cpp).
struct CullVolume {
    float planes[FRUSTUM_PLANE_COUNT][4];
    bool everything;
    bool bounded;
    // The part of the margin kept between a bound of many spheres and each
    // plane that depends on the plane (see cull_index.cpp).
    float boundMargins[FRUSTUM_PLANE_COUNT];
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

// The float nearest v that is no smaller (roundUpToFloat) or no larger
// (roundDownToFloat) than v: the rounding that keeps a bound or a margin
// made in doubles on its safe side.
float roundUpToFloat(double v);
float roundDownToFloat(double v);

// The oracle of culling: for each of `count` spheres (SPHERE_FLOATS floats
// each, back to back), writes 1 to visible[i] when sphereMeetsVolume() says
// it meets the volume and 0 when not, one sphere at a time.
void cullSpheres(const CullVolume& volume, const float* spheres, std::size_t count, std::uint8_t* visible);

}  // namespace quorel
