// Mesh elements, meshes and mesh answers for scripted servers: fixtures
// made here, nothing read from files.
#pragma once

#include <quorel/mesh_records.h>
#include <quorel/records.h>

#include <cstdint>
#include <vector>

namespace testsupport {

// A mesh as vertices (x, y, z each) and triangles (3 indices each,
// counter-clockwise seen from outside).
struct TestMesh {
    std::vector<float> vertices;
    std::vector<std::uint32_t> triangles;
};

// The unit sphere as an octahedron whose faces are cut in four
// `subdivisions` times, corners pushed out to radius 1: 8 * 4^n triangles.
TestMesh sphereMesh(int subdivisions);

// A mesh element of id at position (identity rotation), scaled by scale on
// each axis, in colour (r, g, b).
quorel::element_s meshElement(std::uint64_t id, const double position[3], const double scale[3],
                              std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The pieces of mesh's answer for id, at most trianglesPerPiece triangles
// each (each piece with the vertices its triangles use), without a colour
// of their own.
std::vector<quorel::MeshPiece> meshPiecesOf(std::uint64_t id, const TestMesh& mesh,
                                            std::uint32_t trianglesPerPiece);

// The wire image of the pieces, one after the other.
std::vector<std::uint8_t> answerBytes(const std::vector<quorel::MeshPiece>& pieces);

}  // namespace testsupport
