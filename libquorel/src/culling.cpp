#include "culling.h"

#include <algorithm>
#include <cmath>

#include "snapshot.h"

namespace {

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
    for (std::size_t p = 0; p < FRUSTUM_PLANE_COUNT; ++p)
        if (!normalisePlane(request.planes[p], v.planes[p])) v.everything = true;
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
