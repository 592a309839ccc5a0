// Wire records shared by the viewer and by libquorel.
//
// A view request is six planes (96 bytes); a reply is a signed 32-bit count
// followed by that many 176-byte element records. Every number is
// little-endian. The in-memory structures below are plain C++ structures;
// their wire images are written and read field by field at the offsets
// defined here, never by copying a structure's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Element type codes (the `type` byte of a record).
constexpr std::uint8_t TYPE_BOITE = 1;
constexpr std::uint8_t TYPE_SPHERE = 2;
constexpr std::uint8_t TYPE_PLAN = 4;
// A cylinder and a capsule: radius in param[0], length in param[1] (for the
// capsule, the length of its cylindrical part, between the centres of its two
// half spheres), the axis along the element's own z, centred on its position.
constexpr std::uint8_t TYPE_CYLINDRE = 5;
constexpr std::uint8_t TYPE_CAPSULE = 6;
// A hinge: its anchor in param[0..2], its axis in param[3..5].
constexpr std::uint8_t TYPE_CHARNIERE = 11;
// The other joints: the anchor as the element's position (rotation the
// identity), the first axis from there in param[0..2], the second in
// param[3..5], each scaled to the length drawn, zero where there is none.
// A ball joint (rotule) has no axis, or its cone's axis when it has a cone;
// a prismatic joint (glissiere) its one axis; a universal joint (cardan) and
// a revolute2 joint (charniere2, ODE's hinge2) their two axes.
constexpr std::uint8_t TYPE_ROTULE = 13;
constexpr std::uint8_t TYPE_GLISSIERE = 14;
constexpr std::uint8_t TYPE_CARDAN = 15;
constexpr std::uint8_t TYPE_CHARNIERE2 = 16;

// Whether records of `type` are joints, drawn as an anchor cube and axis
// segments.
inline bool isJointType(std::uint8_t type) {
    return type == TYPE_CHARNIERE || (type >= TYPE_ROTULE && type <= TYPE_CHARNIERE2);
}

// Wire sizes.
constexpr std::size_t FRUSTUM_WIRE_SIZE = 96;
constexpr std::size_t COUNT_WIRE_SIZE = 4;
constexpr std::size_t ELEMENT_WIRE_SIZE = 176;

// Plane order inside a request.
enum FrustumPlane { PLANE_NEAR = 0, PLANE_FAR, PLANE_TOP, PLANE_BOTTOM, PLANE_RIGHT, PLANE_LEFT };

// Number of planes in a request.
constexpr std::size_t FRUSTUM_PLANE_COUNT = 6;

// Byte offsets inside an element record.
constexpr std::size_t ELEMENT_POSITION_OFFSET = 0;   // 3 doubles
constexpr std::size_t ELEMENT_ROTATION_OFFSET = 24;  // 12 doubles, rows of four
constexpr std::size_t ELEMENT_TYPE_OFFSET = 120;     // 1 byte, then 3 bytes of padding
constexpr std::size_t ELEMENT_PARAM_OFFSET = 124;    // 6 doubles, 4-byte aligned only
constexpr std::size_t ELEMENT_COULEUR_OFFSET = 172;  // 3 bytes, then 1 byte of padding

// A view request: six planes (a, b, c, d), a*x + b*y + c*z + d = 0, normals
// pointing out of the view volume, in the order of FrustumPlane.
struct frustum_s {
    float planes[FRUSTUM_PLANE_COUNT][4];  // a, b, c, d of each plane
};

// One element of a reply. rotation holds three rows of four; the fourth entry
// of each row carries no meaning.
struct element_s {
    double position[3];       // centre, in metres
    double rotation[12];      // rotation matrix, three rows of four
    std::uint8_t type;        // one of the TYPE_ codes above
    double param[6];          // what the type says (edges, radius, plane, hinge)
    std::uint8_t couleur[3];  // red, green, blue
};

namespace wire {

// On a little-endian host a wire number is the number's own memory, copied
// whole; elsewhere it is assembled byte by byte.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool HOST_IS_WIRE_ORDER = true;
#else
constexpr bool HOST_IS_WIRE_ORDER = false;
#endif

// Writes v as 4 little-endian bytes at out.
inline void putU32(std::uint8_t* out, std::uint32_t v) {
    if (HOST_IS_WIRE_ORDER) {
        std::memcpy(out, &v, sizeof v);
        return;
    }
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
}

// Reads 4 little-endian bytes at in.
inline std::uint32_t getU32(const std::uint8_t* in) {
    if (HOST_IS_WIRE_ORDER) {
        std::uint32_t v;
        std::memcpy(&v, in, sizeof v);
        return v;
    }
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// Writes v as 8 little-endian bytes at out.
inline void putU64(std::uint8_t* out, std::uint64_t v) {
    if (HOST_IS_WIRE_ORDER) {
        std::memcpy(out, &v, sizeof v);
        return;
    }
    putU32(out, static_cast<std::uint32_t>(v));
    putU32(out + 4, static_cast<std::uint32_t>(v >> 32));
}

// Reads 8 little-endian bytes at in.
inline std::uint64_t getU64(const std::uint8_t* in) {
    if (HOST_IS_WIRE_ORDER) {
        std::uint64_t v;
        std::memcpy(&v, in, sizeof v);
        return v;
    }
    return static_cast<std::uint64_t>(getU32(in)) | static_cast<std::uint64_t>(getU32(in + 4)) << 32;
}

// Writes the IEEE 754 bits of f as 4 little-endian bytes at out.
inline void putFloat(std::uint8_t* out, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    putU32(out, bits);
}

// Reads a float from its 4 little-endian bytes at in.
inline float getFloat(const std::uint8_t* in) {
    std::uint32_t bits = getU32(in);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Writes the IEEE 754 bits of d as 8 little-endian bytes at out.
inline void putDouble(std::uint8_t* out, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    putU64(out, bits);
}

// Reads a double from its 8 little-endian bytes at in.
inline double getDouble(const std::uint8_t* in) {
    std::uint64_t bits = getU64(in);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Number of param entries a type uses; unknown types keep all six.
inline int paramsUsed(std::uint8_t type) {
    switch (type) {
        case TYPE_BOITE:
            return 3;
        case TYPE_SPHERE:
            return 1;
        case TYPE_PLAN:
            return 4;
        case TYPE_CYLINDRE:
        case TYPE_CAPSULE:
            return 2;
        default:
            return 6;
    }
}

}  // namespace wire

// Writes the 4-byte image of a reply count.
inline void encodeCount(std::int32_t count, std::uint8_t out[COUNT_WIRE_SIZE]) {
    wire::putU32(out, static_cast<std::uint32_t>(count));
}

// Reads a reply count from its 4-byte image.
inline std::int32_t decodeCount(const std::uint8_t in[COUNT_WIRE_SIZE]) {
    return static_cast<std::int32_t>(wire::getU32(in));
}

// Writes the 96-byte image of a request.
inline void encodeFrustum(const frustum_s& f, std::uint8_t out[FRUSTUM_WIRE_SIZE]) {
    for (std::size_t p = 0; p < FRUSTUM_PLANE_COUNT; ++p)
        for (std::size_t k = 0; k < 4; ++k) wire::putFloat(out + 16 * p + 4 * k, f.planes[p][k]);
}

// Reads a request from its 96-byte image.
inline frustum_s decodeFrustum(const std::uint8_t in[FRUSTUM_WIRE_SIZE]) {
    frustum_s f;
    for (std::size_t p = 0; p < FRUSTUM_PLANE_COUNT; ++p)
        for (std::size_t k = 0; k < 4; ++k) f.planes[p][k] = wire::getFloat(in + 16 * p + 4 * k);
    return f;
}

// Writes the first part of an element's 176-byte image: its position and
// rotation rows (the fourth entry of each row written as zero).
inline void encodeElementPose(const double position[3], const double rotation[12],
                              std::uint8_t out[ELEMENT_WIRE_SIZE]) {
    for (int i = 0; i < 3; ++i) wire::putDouble(out + ELEMENT_POSITION_OFFSET + 8 * i, position[i]);
    for (int i = 0; i < 12; ++i)
        wire::putDouble(out + ELEMENT_ROTATION_OFFSET + 8 * i, i % 4 != 3 ? rotation[i] : 0.0);
}

// Writes the rest of an element's image: type, params and colour, with the
// padding and the params the type does not use written as zero.
inline void encodeElementLook(std::uint8_t type, const double param[6], const std::uint8_t couleur[3],
                              std::uint8_t out[ELEMENT_WIRE_SIZE]) {
    wire::putU32(out + ELEMENT_TYPE_OFFSET, type);
    const int used = wire::paramsUsed(type);
    for (int i = 0; i < 6; ++i)
        wire::putDouble(out + ELEMENT_PARAM_OFFSET + 8 * i, i < used ? param[i] : 0.0);
    wire::putU32(out + ELEMENT_COULEUR_OFFSET, static_cast<std::uint32_t>(couleur[0]) |
                                                   static_cast<std::uint32_t>(couleur[1]) << 8 |
                                                   static_cast<std::uint32_t>(couleur[2]) << 16);
}

// Writes the 176-byte image of an element. Every byte a reader ignores is
// written as zero: the padding, the fourth entry of each rotation row and the
// param entries the type does not use. Equal elements give equal bytes. Each
// byte is written once (zero bits are the double 0.0), with no clearing pass.
inline void encodeElement(const element_s& e, std::uint8_t out[ELEMENT_WIRE_SIZE]) {
    encodeElementPose(e.position, e.rotation, out);
    encodeElementLook(e.type, e.param, e.couleur, out);
}

// Writes into e every field of the element whose 176-byte image `in` is.
// The image's padding and the fourth entry of each rotation row are not read
// (those entries come out as zero), so two images that differ only there
// decode to equal elements. Decoding in place spares a copy of the element.
inline void decodeElementInto(const std::uint8_t in[ELEMENT_WIRE_SIZE], element_s& e) {
    for (int i = 0; i < 3; ++i) e.position[i] = wire::getDouble(in + ELEMENT_POSITION_OFFSET + 8 * i);
    for (int i = 0; i < 12; ++i)
        e.rotation[i] = (i % 4 == 3) ? 0.0 : wire::getDouble(in + ELEMENT_ROTATION_OFFSET + 8 * i);
    e.type = in[ELEMENT_TYPE_OFFSET];
    for (int i = 0; i < 6; ++i) e.param[i] = wire::getDouble(in + ELEMENT_PARAM_OFFSET + 8 * i);
    for (int i = 0; i < 3; ++i) e.couleur[i] = in[ELEMENT_COULEUR_OFFSET + i];
}

// The element whose 176-byte image `in` is (see decodeElementInto()).
inline element_s decodeElement(const std::uint8_t in[ELEMENT_WIRE_SIZE]) {
    element_s e;
    decodeElementInto(in, e);
    return e;
}

// The same names in namespace quorel, for programs written in it.
namespace quorel {
using ::COUNT_WIRE_SIZE;
using ::decodeCount;
using ::decodeElement;
using ::decodeElementInto;
using ::decodeFrustum;
using ::element_s;
using ::ELEMENT_WIRE_SIZE;
using ::encodeCount;
using ::encodeElement;
using ::encodeFrustum;
using ::FRUSTUM_PLANE_COUNT;
using ::frustum_s;
using ::FRUSTUM_WIRE_SIZE;
using ::isJointType;
using ::TYPE_BOITE;
using ::TYPE_CAPSULE;
using ::TYPE_CARDAN;
using ::TYPE_CHARNIERE;
using ::TYPE_CHARNIERE2;
using ::TYPE_CYLINDRE;
using ::TYPE_GLISSIERE;
using ::TYPE_PLAN;
using ::TYPE_ROTULE;
using ::TYPE_SPHERE;
}  // namespace quorel
