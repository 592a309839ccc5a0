// Any bytes read as a stream of mesh answer pieces: each piece accepted is
// within its bounds and encodes back to the very bytes it came from; any 96
// bytes read as a mesh request encode back to them when accepted.
#include <quorel/mesh_records.h>

#include <cstring>
#include <vector>

using namespace quorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= MESH_REQUEST_WIRE_SIZE) {
        MeshRequest r;
        if (decodeMeshRequest(data, r)) {
            std::uint8_t again[MESH_REQUEST_WIRE_SIZE];
            encodeMeshRequest(r, again);
            if (std::memcmp(again, data, sizeof again) != 0) __builtin_trap();
        }
    }
    std::size_t at = 0;
    while (at < size) {
        MeshPiece p;
        const std::size_t took = decodeMeshPiece(data + at, size - at, p);
        if (took == 0) break;
        if (p.vertices.size() > 3u * MESH_PIECE_MAX_VERTICES ||
            p.triangles.size() > 3u * MESH_PIECE_MAX_TRIANGLES)
            __builtin_trap();
        for (std::uint32_t i : p.triangles)
            if (i >= p.vertices.size() / 3) __builtin_trap();
        std::vector<std::uint8_t> again;
        if (!encodeMeshPiece(p, again)) __builtin_trap();
        if (again.size() != took || std::memcmp(again.data(), data + at, took) != 0) __builtin_trap();
        at += took;
    }
    return 0;
}
