// Wire records for meshes: a mesh element in a reply, a viewer's request
// for a mesh's triangles, and the pieces of the answer. Every number is
// little-endian and written at the offsets defined here; every count read
// is checked against its bound before anything is allocated. The bytes are
// documented in docs/protocol.md ("Meshes on the wire").
#pragma once

#include <quorel/records.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace quorel {

// A mesh element: an ordinary 176-byte record whose type byte is
// TYPE_MESH. param[0..2] hold its scale on x, y and z (doubles), the 8
// bytes of param[3] its mesh id (a little-endian 64-bit integer, not a
// double), param[4] and param[5] are zero; its colour is the one drawn for
// parts that have none of their own. A viewer that does not know the type
// draws nothing for it.
constexpr std::uint8_t TYPE_MESH = 20;
constexpr std::size_t MESH_ELEMENT_SCALE_OFFSET = ELEMENT_PARAM_OFFSET;    // 3 doubles
constexpr std::size_t MESH_ELEMENT_ID_OFFSET = ELEMENT_PARAM_OFFSET + 24;  // 1 uint64

// A mesh request is 96 bytes, as a view request is; its first four bytes
// are 48 4D 80 7F, the float 0x7F804D48: a signalling NaN (exponent all
// ones, quiet bit clear, payload 0x4D48), which float arithmetic never
// produces (it only yields quiet NaNs), so no view request begins with it.
// Test the raw bytes (isMeshRequest()), never a decoded float.
constexpr std::uint32_t MESH_REQUEST_MARK = 0x7F804D48u;
constexpr std::size_t MESH_REQUEST_WIRE_SIZE = FRUSTUM_WIRE_SIZE;
constexpr std::size_t MESH_REQUEST_MARK_OFFSET = 0;    // uint32 MESH_REQUEST_MARK
constexpr std::size_t MESH_REQUEST_FLAGS_OFFSET = 4;   // uint32, 0 (other values reserved)
constexpr std::size_t MESH_REQUEST_ID_OFFSET = 8;      // uint64 mesh id
constexpr std::size_t MESH_REQUEST_PIECE_OFFSET = 16;  // uint32 first piece wanted; bytes 20-95 zero

// A mesh answer is a series of pieces, each a 48-byte header then its
// vertices (3 floats each, metres, in the mesh's frame before the element's
// scale) then its triangles (3 uint32 vertex indices each, into the piece's
// own vertices, counter-clockwise seen from outside). Its first four bytes
// are the int32 MESH_ANSWER_MARK where a reply has its count, so that a
// reader of replies tells the two apart.
constexpr std::int32_t MESH_ANSWER_MARK = -20;  // bytes EC FF FF FF
constexpr std::size_t MESH_PIECE_HEADER_SIZE = 48;
constexpr std::size_t MESH_PIECE_MARK_OFFSET = 0;        // int32 MESH_ANSWER_MARK
constexpr std::size_t MESH_PIECE_FLAGS_OFFSET = 4;       // uint32: bit 0, the piece has a colour; others 0
constexpr std::size_t MESH_PIECE_ID_OFFSET = 8;          // uint64 mesh id
constexpr std::size_t MESH_PIECE_INDEX_OFFSET = 16;      // uint32 this piece's index
constexpr std::size_t MESH_PIECE_COUNT_OFFSET = 20;      // uint32 pieces in the mesh; 0: unknown id
constexpr std::size_t MESH_PIECE_VERTICES_OFFSET = 24;   // uint32 vertices in this piece
constexpr std::size_t MESH_PIECE_TRIANGLES_OFFSET = 28;  // uint32 triangles in this piece
constexpr std::size_t MESH_PIECE_COLOUR_OFFSET = 32;     // 4 bytes: red, green, blue, alpha
constexpr std::size_t MESH_PIECE_TOTAL_OFFSET = 36;      // uint32 triangles in the whole mesh
constexpr std::size_t MESH_PIECE_RESERVED_OFFSET = 40;   // 8 bytes, 0
constexpr std::uint32_t MESH_PIECE_HAS_COLOUR = 1;

// Bounds of one piece: at most this many triangles, and three vertices a
// triangle; so a piece is at most 48 + 786,432 bytes.
constexpr std::uint32_t MESH_PIECE_MAX_TRIANGLES = 16384;
constexpr std::uint32_t MESH_PIECE_MAX_VERTICES = 3 * MESH_PIECE_MAX_TRIANGLES;
// Bound on the pieces of one mesh (and so on its triangles, 2^30).
constexpr std::uint32_t MESH_MAX_PIECES = 65536;

// A viewer's request for a mesh's triangles, from one piece on.
struct MeshRequest {
    std::uint64_t id = 0;          // the mesh id of a mesh element
    std::uint32_t firstPiece = 0;  // the first piece wanted
};

// One piece of a mesh answer.
struct MeshPiece {
    std::uint64_t id = 0;              // the mesh id
    std::uint32_t index = 0;           // this piece's index, below count
    std::uint32_t count = 0;           // pieces of the mesh; 0 for an unknown id (then nothing else)
    std::uint32_t totalTriangles = 0;  // in the whole mesh
    bool hasColour = false;            // whether colour applies; else the element's colour is drawn
    std::uint8_t colour[4] = {255, 255, 255, 255};  // red, green, blue, alpha
    std::vector<float> vertices;                    // x, y, z each
    std::vector<std::uint32_t> triangles;           // 3 indices each, into vertices
};

// The header of a piece, read before its body.
struct MeshPieceHeader {
    std::uint64_t id = 0;                   // the mesh id
    std::uint32_t flags = 0;                // MESH_PIECE_HAS_COLOUR or 0
    std::uint32_t index = 0;                // this piece's index, below count
    std::uint32_t count = 0;                // pieces of the mesh; 0 for an unknown id
    std::uint32_t vertexCount = 0;          // vertices in this piece
    std::uint32_t triangleCount = 0;        // triangles in this piece
    std::uint32_t totalTriangles = 0;       // triangles in the whole mesh
    std::uint8_t colour[4] = {0, 0, 0, 0};  // red, green, blue, alpha; zero without the flag

    // Bytes that follow the header.
    std::size_t bodySize() const { return 12u * vertexCount + 12u * triangleCount; }
};

// Writes the look of a mesh element (type, scale, id, colour) into its
// 176-byte image, after encodeElementPose(); unused bytes are zero.
inline void encodeMeshElementLook(std::uint64_t id, const double scale[3], const std::uint8_t couleur[3],
                                  std::uint8_t out[ELEMENT_WIRE_SIZE]) {
    wire::putU32(out + ELEMENT_TYPE_OFFSET, TYPE_MESH);
    for (int i = 0; i < 3; ++i) wire::putDouble(out + MESH_ELEMENT_SCALE_OFFSET + 8 * i, scale[i]);
    wire::putU64(out + MESH_ELEMENT_ID_OFFSET, id);
    wire::putU64(out + MESH_ELEMENT_ID_OFFSET + 8, 0);
    wire::putU64(out + MESH_ELEMENT_ID_OFFSET + 16, 0);
    wire::putU32(out + ELEMENT_COULEUR_OFFSET, static_cast<std::uint32_t>(couleur[0]) |
                                                   static_cast<std::uint32_t>(couleur[1]) << 8 |
                                                   static_cast<std::uint32_t>(couleur[2]) << 16);
}

// Fills in an element_s's param for a mesh element: the scale in param[0..2]
// and the id's bits in param[3], so that encodeElement() writes the same
// bytes as encodeMeshElementLook().
inline void setMeshParams(element_s& e, std::uint64_t id, const double scale[3]) {
    e.type = TYPE_MESH;
    for (int i = 0; i < 3; ++i) e.param[i] = scale[i];
    std::memcpy(&e.param[3], &id, sizeof id);
    e.param[4] = e.param[5] = 0;
}

// The mesh id of a mesh element's 176-byte image.
inline std::uint64_t meshElementId(const std::uint8_t in[ELEMENT_WIRE_SIZE]) {
    return wire::getU64(in + MESH_ELEMENT_ID_OFFSET);
}

// The mesh id of a decoded mesh element (param[3]'s bits).
inline std::uint64_t meshElementId(const element_s& e) {
    std::uint64_t id;
    std::memcpy(&id, &e.param[3], sizeof id);
    return id;
}

// Writes the 96-byte image of a mesh request.
inline void encodeMeshRequest(const MeshRequest& r, std::uint8_t out[MESH_REQUEST_WIRE_SIZE]) {
    std::memset(out, 0, MESH_REQUEST_WIRE_SIZE);
    wire::putU32(out + MESH_REQUEST_MARK_OFFSET, MESH_REQUEST_MARK);
    wire::putU64(out + MESH_REQUEST_ID_OFFSET, r.id);
    wire::putU32(out + MESH_REQUEST_PIECE_OFFSET, r.firstPiece);
}

// Whether the 96 bytes of a request are a mesh request (by their first four
// bytes alone).
inline bool isMeshRequest(const std::uint8_t in[MESH_REQUEST_WIRE_SIZE]) {
    return wire::getU32(in + MESH_REQUEST_MARK_OFFSET) == MESH_REQUEST_MARK;
}

// Reads a mesh request; false when it is none, or when its reserved bytes
// (4-7 and 20-95) are not zero (a request of a later kind, which is to be
// answered as an unknown id).
inline bool decodeMeshRequest(const std::uint8_t in[MESH_REQUEST_WIRE_SIZE], MeshRequest& r) {
    if (!isMeshRequest(in)) return false;
    if (wire::getU32(in + MESH_REQUEST_FLAGS_OFFSET) != 0) return false;
    for (std::size_t i = MESH_REQUEST_PIECE_OFFSET + 4; i < MESH_REQUEST_WIRE_SIZE; ++i)
        if (in[i] != 0) return false;
    r.id = wire::getU64(in + MESH_REQUEST_ID_OFFSET);
    r.firstPiece = wire::getU32(in + MESH_REQUEST_PIECE_OFFSET);
    return true;
}

// The answer piece for an unknown id: a header alone, count 0.
inline MeshPiece unknownMeshPiece(std::uint64_t id) {
    MeshPiece p;
    p.id = id;
    p.hasColour = false;
    for (auto& c : p.colour) c = 0;
    return p;
}

// Appends the image of a piece to `out`; false (nothing appended) when the
// piece breaks a bound: more than MESH_PIECE_MAX_TRIANGLES triangles or
// MESH_PIECE_MAX_VERTICES vertices, vertices or triangles not in threes, an
// index past its vertices, index >= count with count > 0, a body with count
// 0, more triangles than totalTriangles, a coordinate not finite, or
// count > MESH_MAX_PIECES.
inline bool encodeMeshPiece(const MeshPiece& p, std::vector<std::uint8_t>& out) {
    if (p.vertices.size() % 3 != 0 || p.triangles.size() % 3 != 0) return false;
    const std::size_t vertexCount = p.vertices.size() / 3, triangleCount = p.triangles.size() / 3;
    if (vertexCount > MESH_PIECE_MAX_VERTICES || triangleCount > MESH_PIECE_MAX_TRIANGLES) return false;
    if (p.count > MESH_MAX_PIECES) return false;
    if (p.count == 0 ? (vertexCount != 0 || triangleCount != 0) : p.index >= p.count) return false;
    if (p.count != 0 && triangleCount > p.totalTriangles) return false;
    for (float x : p.vertices)
        if (!std::isfinite(x)) return false;
    for (std::uint32_t i : p.triangles)
        if (i >= vertexCount) return false;
    const std::size_t at = out.size();
    out.resize(at + MESH_PIECE_HEADER_SIZE + 12 * vertexCount + 12 * triangleCount);
    std::uint8_t* o = out.data() + at;
    wire::putU32(o + MESH_PIECE_MARK_OFFSET, static_cast<std::uint32_t>(MESH_ANSWER_MARK));
    wire::putU32(o + MESH_PIECE_FLAGS_OFFSET, p.hasColour ? MESH_PIECE_HAS_COLOUR : 0);
    wire::putU64(o + MESH_PIECE_ID_OFFSET, p.id);
    wire::putU32(o + MESH_PIECE_INDEX_OFFSET, p.count == 0 ? 0 : p.index);
    wire::putU32(o + MESH_PIECE_COUNT_OFFSET, p.count);
    wire::putU32(o + MESH_PIECE_VERTICES_OFFSET, static_cast<std::uint32_t>(vertexCount));
    wire::putU32(o + MESH_PIECE_TRIANGLES_OFFSET, static_cast<std::uint32_t>(triangleCount));
    for (int i = 0; i < 4; ++i) o[MESH_PIECE_COLOUR_OFFSET + i] = p.hasColour ? p.colour[i] : 0;
    wire::putU32(o + MESH_PIECE_TOTAL_OFFSET, p.count == 0 ? 0 : p.totalTriangles);
    wire::putU64(o + MESH_PIECE_RESERVED_OFFSET, 0);
    std::uint8_t* v = o + MESH_PIECE_HEADER_SIZE;
    for (std::size_t i = 0; i < p.vertices.size(); ++i) wire::putFloat(v + 4 * i, p.vertices[i]);
    std::uint8_t* t = v + 12 * vertexCount;
    for (std::size_t i = 0; i < p.triangles.size(); ++i) wire::putU32(t + 4 * i, p.triangles[i]);
    return true;
}

// Reads a piece's 48-byte header; false when it is not a piece's or breaks
// a bound (the mark, flags or reserved bytes other than defined, colour
// bytes without the colour flag, counts
// past their bounds, index >= count, a body or non-zero index with count
// 0). The body's size is then known and bounded (bodySize()), before any
// of it is read or allocated.
inline bool decodeMeshPieceHeader(const std::uint8_t in[MESH_PIECE_HEADER_SIZE], MeshPieceHeader& h) {
    if (static_cast<std::int32_t>(wire::getU32(in + MESH_PIECE_MARK_OFFSET)) != MESH_ANSWER_MARK)
        return false;
    MeshPieceHeader r;
    r.flags = wire::getU32(in + MESH_PIECE_FLAGS_OFFSET);
    r.id = wire::getU64(in + MESH_PIECE_ID_OFFSET);
    r.index = wire::getU32(in + MESH_PIECE_INDEX_OFFSET);
    r.count = wire::getU32(in + MESH_PIECE_COUNT_OFFSET);
    r.vertexCount = wire::getU32(in + MESH_PIECE_VERTICES_OFFSET);
    r.triangleCount = wire::getU32(in + MESH_PIECE_TRIANGLES_OFFSET);
    for (int i = 0; i < 4; ++i) r.colour[i] = in[MESH_PIECE_COLOUR_OFFSET + i];
    r.totalTriangles = wire::getU32(in + MESH_PIECE_TOTAL_OFFSET);
    if ((r.flags & ~MESH_PIECE_HAS_COLOUR) != 0) return false;
    if ((r.flags & MESH_PIECE_HAS_COLOUR) == 0 &&
        (r.colour[0] | r.colour[1] | r.colour[2] | r.colour[3]) != 0)
        return false;
    if (wire::getU64(in + MESH_PIECE_RESERVED_OFFSET) != 0) return false;
    if (r.vertexCount > MESH_PIECE_MAX_VERTICES || r.triangleCount > MESH_PIECE_MAX_TRIANGLES) return false;
    if (r.count > MESH_MAX_PIECES) return false;
    if (r.count == 0) {
        if (r.index != 0 || r.vertexCount != 0 || r.triangleCount != 0 || r.totalTriangles != 0 ||
            r.flags != 0)
            return false;
    } else if (r.index >= r.count || r.triangleCount > r.totalTriangles) {
        return false;
    }
    h = r;
    return true;
}

// Reads a piece's body of exactly h.bodySize() bytes at `in` into p, with
// the header's fields; false (p untouched) when `size` is not the body's
// size, a coordinate is not finite or an index names no vertex of the
// piece.
inline bool decodeMeshPieceBody(const MeshPieceHeader& h, const std::uint8_t* in, std::size_t size,
                                MeshPiece& p) {
    if (size != h.bodySize()) return false;
    for (std::size_t i = 0; i < 3u * h.vertexCount; ++i)
        if ((wire::getU32(in + 4 * i) & 0x7f800000u) == 0x7f800000u) return false;  // NaN or infinite
    const std::uint8_t* t = in + 12u * h.vertexCount;
    for (std::size_t i = 0; i < 3u * h.triangleCount; ++i)
        if (wire::getU32(t + 4 * i) >= h.vertexCount) return false;
    MeshPiece r;
    r.id = h.id;
    r.index = h.index;
    r.count = h.count;
    r.totalTriangles = h.totalTriangles;
    r.hasColour = (h.flags & MESH_PIECE_HAS_COLOUR) != 0;
    for (int i = 0; i < 4; ++i) r.colour[i] = h.colour[i];
    r.vertices.resize(3u * h.vertexCount);
    for (std::size_t i = 0; i < r.vertices.size(); ++i) r.vertices[i] = wire::getFloat(in + 4 * i);
    r.triangles.resize(3u * h.triangleCount);
    for (std::size_t i = 0; i < r.triangles.size(); ++i) r.triangles[i] = wire::getU32(t + 4 * i);
    p = std::move(r);
    return true;
}

// Reads one whole piece (header and body) from the front of `size` bytes;
// returns the bytes it took, or 0 when they do not begin with a whole, valid
// piece.
inline std::size_t decodeMeshPiece(const std::uint8_t* in, std::size_t size, MeshPiece& p) {
    if (size < MESH_PIECE_HEADER_SIZE) return 0;
    MeshPieceHeader h;
    if (!decodeMeshPieceHeader(in, h)) return 0;
    const std::size_t body = h.bodySize();
    if (size - MESH_PIECE_HEADER_SIZE < body) return 0;
    if (!decodeMeshPieceBody(h, in + MESH_PIECE_HEADER_SIZE, body, p)) return 0;
    return MESH_PIECE_HEADER_SIZE + body;
}

}  // namespace quorel
