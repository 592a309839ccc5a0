#include "cull/culling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorel {

namespace {

// Largest plane offset for which bounds of many spheres are decided at once
// (the same bound on coordinates and radii is kept by the index).
constexpr double MODERATE = 1e18;

// Relative margin kept between a bound and a plane, far above the rounding
// of a float sphere test (a few parts in 1e7 of its terms).
constexpr double BOUND_MARGIN = 1e-6;

// Absolute margin, for terms so small that floats lose their precision.
constexpr double BOUND_MARGIN_FLOOR = 1e-30;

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
    v.bounded = true;
    for (std::size_t p = 0; p < FRUSTUM_PLANE_COUNT; ++p) {
        if (!normalisePlane(request.planes[p], v.planes[p])) v.everything = true;
        if (!(std::fabs(v.planes[p][3]) <= MODERATE)) v.bounded = false;
        // Twice the relative margin of the plane's offset, rounded up to a
        // float: the float test of a bound rounds by less than that.
        const double margin = 2 * (BOUND_MARGIN * std::fabs(double(v.planes[p][3])) + BOUND_MARGIN_FLOOR);
        v.boundMargins[p] = roundUpToFloat(margin);
    }
    return v;
}

bool sphereMeetsVolume(const CullVolume& volume, const float* sphere) {
    if (volume.everything) return true;
    for (std::size_t p = 0; p < FRUSTUM_PLANE_COUNT; ++p) {
        const float* n = volume.planes[p];
        const float distance = n[0] * sphere[0] + n[1] * sphere[1] + n[2] * sphere[2] + n[3];
        if (distance > sphere[3]) return false;
    }
    return true;
}

float roundUpToFloat(double v) {
    const float f = static_cast<float>(v);
    return f < v ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

float roundDownToFloat(double v) {
    const float f = static_cast<float>(v);
    return f > v ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}

void cullSpheres(const CullVolume& volume, const float* spheres, std::size_t count, std::uint8_t* visible) {
    for (std::size_t i = 0; i < count; ++i)
        visible[i] = sphereMeetsVolume(volume, spheres + i * SPHERE_FLOATS);
}

}  // namespace quorel
