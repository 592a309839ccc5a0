// Meshes read from files (STL, OBJ, COLLADA, glTF and whatever else Assimp
// reads) into a plain value: vertices in metres, triangles as indices, a
// colour per part, bounds, and a content-hash id.
#pragma once

#include <quorel/status.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorel::meshes {

// One part of a mesh: a run of triangles drawn in one colour.
struct MeshPart {
    std::uint32_t firstTriangle = 0;  // index of its first triangle in Mesh::triangles / 3
    std::uint32_t triangleCount = 0;
    bool hasColour = false;          // whether the file gave it a colour
    float colour[4] = {1, 1, 1, 1};  // red, green, blue, alpha in [0, 1]
};

// A mesh in the frame of its file, in metres, with +z up.
struct Mesh {
    std::vector<double> vertices;  // x, y, z of each vertex
    std::vector<std::uint32_t>
        triangles;                 // three vertex indices per triangle, counter-clockwise seen from outside
    std::vector<MeshPart> parts;   // in the order of their triangles, covering them all
    double boxMin[3] = {0, 0, 0};  // axis-aligned bounds of the vertices
    double boxMax[3] = {0, 0, 0};
    double sphereCentre[3] = {0, 0, 0};  // a sphere holding every vertex
    double sphereRadius = 0;
    std::uint64_t id = 0;  // meshId() of this mesh

    std::size_t vertexCount() const { return vertices.size() / 3; }
    std::size_t triangleCount() const { return triangles.size() / 3; }
};

// The limits a load keeps to.
struct MeshLimits {
    std::uint64_t maxFileBytes = 64u << 20;  // a larger file is refused before it is read
    std::uint64_t maxVertices = 4u << 20;    // a mesh with more vertices, once imported, is refused
    std::uint64_t maxTriangles = 8u << 20;   // likewise for triangles
};

// Where a load's diagnostics go: called with a level (2 for what is left
// out of the mesh, such as textures) and a line without its newline, when
// the level is at most MeshOptions::debug.
using MeshDebugSink = std::function<void(int level, const std::string& line)>;

struct MeshOptions {
    MeshLimits limits;
    double scale[3] = {1, 1, 1};  // the caller's scale on x, y, z (URDF and SDF <scale>), finite and non-zero
    int debug = 0;                // diagnostics up to this level are given to `sink`
    MeshDebugSink sink;           // empty: "Debug : " + line on standard output, as the library writes
};

// Reads the mesh file `path` and imports it with Assimp from memory, the
// file's extension (in any case) telling its format. The file is opened
// non-blocking and must be a regular file of at most limits.maxFileBytes;
// the imported mesh must keep within the vertex and triangle limits. The
// scene's node transforms are applied, then the file's unit (COLLADA's
// <unit meter>, which Assimp applies) and its up axis (COLLADA's <up_axis>,
// Y_UP when absent, and glTF's +y up are turned to +z up), then the
// caller's scale. A part takes its material's diffuse colour when it has
// one; textures are left out (a diagnostic at level 2). A negative scale
// (mirroring) reverses the triangles' winding so that they still face out.
// On failure `out` is left untouched and the message names the file and
// the limit or the fault.
Status loadMesh(const std::string& path, const MeshOptions& options, Mesh& out);

// The same from bytes already read; `name` names them in messages and its
// extension tells their format.
Status loadMeshFromMemory(const std::string& name, const void* data, std::size_t size,
                          const MeshOptions& options, Mesh& out);

// A 64-bit id of the mesh's content: a hash of its vertices, triangles and
// parts (their runs and colours), byte for byte in a fixed little-endian
// layout, so that it is the same in every process and every load of the
// same file with the same scale. Never 0.
std::uint64_t meshId(const Mesh& mesh);

// Fills in the mesh's bounds (box and sphere) from its vertices.
void computeBounds(Mesh& mesh);

// Reads the whole regular file `path` (opened O_NONBLOCK, refused when it
// is not a regular file or larger than maxBytes) into `bytes`.
Status readRegularFile(const std::string& path, std::uint64_t maxBytes, std::string& bytes);

}  // namespace quorel::meshes
