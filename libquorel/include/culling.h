// Which elements meet a view request's volume. Pure functions over plain
// arrays: no state, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records.h"

// A view volume ready for sphere tests: six planes with unit normals
// pointing out, or `everything` when the request could not be trusted.
struct CullVolume {
    float planes[FRUSTUM_PLANE_COUNT][4];
    bool everything;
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
