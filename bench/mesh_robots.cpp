/*
 * Turns a folder of mesh files into a scene held in memory. The folder is listed in sorted order,
 * each file is loaded and cut into pieces once, and then an element is laid out for every pair of
 * robot and link. A link's number is its file's place in that list, which ties together the radii,
 * the meshes and the elements.
 */
#include "mesh_robots.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "mesh.h"
#include "mesh_pieces.h"

using namespace quorel;

namespace bench {

namespace {

// A folder that cannot be opened gives an empty list, just like an empty one. Sorting matters
// because readdir promises no order, and link numbers follow this list.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.push_back(folder + "/" + e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// `out` is appended to and must come in empty, since link k is looked up as out.meshes[k]. A
// failure partway leaves the earlier files' meshes in it.
bool buildMeshRobots(const std::string& folder, int robots, MeshRobots& out, std::string* error) {
    const std::vector<std::string> files = filesIn(folder);
    if (files.empty()) {
        *error = folder + ": no mesh files";
        return false;
    }
    std::vector<double> radii;
    for (const std::string& file : files) {
        meshes::Mesh mesh;
        const Status loaded = meshes::loadMesh(file, meshes::MeshOptions(), mesh);
        if (!loaded.ok()) {
            *error = loaded.message();
            return false;
        }
        std::vector<MeshPiece> pieces;
        const Status cut = meshes::meshPieces(mesh, pieces);
        if (!cut.ok()) {
            *error = cut.message();
            return false;
        }
        out.meshes.emplace_back(mesh.id, std::move(pieces));
        // The fallback of 1 keeps the division for the scale below away from zero.
        radii.push_back(mesh.sphereRadius > 0 ? mesh.sphereRadius : 1);
        out.triangles += static_cast<std::size_t>(robots) * mesh.triangleCount();
    }
    const int links = static_cast<int>(files.size());
    for (int r = 0; r < robots; ++r)
        for (int k = 0; k < links; ++k) {
            element_s e;
            std::memset(&e, 0, sizeof e);
            // Robots 0.5 m apart along x, each link on a grid of 6 across and
            // as many rows as it takes, 15 cm apart, upwards.
            e.position[0] = -0.5 * (robots - 1) / 2.0 + 0.5 * r + 0.08 * (k % 6 - 2.5);
            e.position[1] = 0;
            // Whole-number division picks the row: link 7 is in column 1 of row 1, at z = -0.85.
            e.position[2] = -1.0 + 0.15 * (k / 6);
            e.rotation[0] = e.rotation[5] = e.rotation[10] = 1;
            const double s = 0.06 / radii[static_cast<std::size_t>(k)];
            const double scale[3] = {s, s, s};
            setMeshParams(e, out.meshes[static_cast<std::size_t>(k)].first, scale);
            e.couleur[0] = static_cast<std::uint8_t>(60 + 19 * r);
            e.couleur[1] = static_cast<std::uint8_t>(90 + 2 * k);
            e.couleur[2] = 200;
            out.elements.push_back(e);
        }
    return true;
}

}  // namespace bench
