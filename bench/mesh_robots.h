// A scene of robots whose links are meshes: every mesh file in a folder (as
// bench_mesh_load writes a robot's) read through the mesh library and cut
// into the pieces of its answer, and `robots` robots that each have one link
// per file, side by side in front of the viewer's start-up camera, each link
// scaled to a ball of 6 cm radius.
#pragma once

#include <quorel/mesh_records.h>
#include <quorel/records.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct MeshRobots {
    std::vector<quorel::element_s> elements;  // robots x links mesh elements
    std::vector<std::pair<std::uint64_t, std::vector<quorel::MeshPiece>>> meshes;  // one a file
    std::size_t triangles = 0;  // drawn a frame, every element counted
};

// Builds the scene; false, with *error set, when a file does not load.
bool buildMeshRobots(const std::string& folder, int robots, MeshRobots& out, std::string* error);

}  // namespace bench
