/*
 * Builds sphere meshes and turns them into the pieces and bytes that a scripted server sends as a
 * mesh answer. A mesh goes from sphereMesh() through meshPiecesOf(), which gives each piece its
 * own vertex numbering, to answerBytes(), which encodes the pieces in order. meshElement() makes
 * the scene element that refers to such a mesh by its id.
 */
#include "mesh_answers.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "replies.h"

using namespace quorel;

namespace testsupport {

TestMesh sphereMesh(int subdivisions) {
    TestMesh m;
    m.vertices = {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
    m.triangles = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
    for (int s = 0; s < subdivisions; ++s) {
        // Neighbouring triangles share edges, so each cut edge is remembered and its middle vertex
        // is made once per round. One round takes 6 vertices and 8 triangles to 18 and 32.
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middles;
        auto middle = [&](std::uint32_t a, std::uint32_t b) {
            // Two neighbours walk their common edge in opposite directions; sorting the ends gives
            // (0, 2) and (2, 0) the same key.
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            const auto found = middles.find(key);
            if (found != middles.end()) return found->second;
            float p[3];
            for (int i = 0; i < 3; ++i) p[i] = (m.vertices[3 * a + i] + m.vertices[3 * b + i]) / 2;
            const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            // The middle of a chord lies inside the sphere, so it is pushed out: (0.5, 0.5, 0) has
            // length 0.707 and becomes (0.707, 0.707, 0).
            for (float& x : p) m.vertices.push_back(x / length);
            const auto index = static_cast<std::uint32_t>(m.vertices.size() / 3 - 1);
            middles.emplace(key, index);
            return index;
        };
        std::vector<std::uint32_t> next;
        for (std::size_t t = 0; t < m.triangles.size(); t += 3) {
            const std::uint32_t a = m.triangles[t], b = m.triangles[t + 1], c = m.triangles[t + 2];
            const std::uint32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
            // Three corner triangles, then the centre one, each in the winding of the triangle it
            // replaces, so outsides stay outside.
            next.insert(next.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
        }
        m.triangles = std::move(next);
    }
    return m;
}

element_s meshElement(std::uint64_t id, const double position[3], const double scale[3], std::uint8_t r,
                      std::uint8_t g, std::uint8_t b) {
    element_s e = makeElement(TYPE_MESH, position, {}, r, g, b);
    setMeshParams(e, id, scale);
    return e;
}

std::vector<MeshPiece> meshPiecesOf(std::uint64_t id, const TestMesh& mesh, std::uint32_t trianglesPerPiece) {
    const std::size_t total = mesh.triangles.size() / 3;
    // At least 1, since the next line divides by it.
    const std::size_t per = std::max<std::uint32_t>(1, trianglesPerPiece);
    // Rounded up: 32 triangles at 10 per piece give 4 pieces, the last with 2. A mesh without
    // triangles gives no pieces.
    const std::size_t count = (total + per - 1) / per;
    std::vector<MeshPiece> pieces;
    for (std::size_t k = 0; k < count; ++k) {
        MeshPiece p;
        p.id = id;
        p.index = static_cast<std::uint32_t>(k);
        p.count = static_cast<std::uint32_t>(count);
        p.totalTriangles = static_cast<std::uint32_t>(total);
        p.hasColour = false;
        // Maps a vertex number of the mesh to its number in this piece, which starts at 0. A
        // vertex used in two pieces is copied into both, so that each piece can be read alone.
        std::map<std::uint32_t, std::uint32_t> own;
        for (std::size_t t = k * per; t < std::min(total, (k + 1) * per); ++t) {
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t v = mesh.triangles[3 * t + c];
                auto found = own.find(v);
                if (found == own.end()) {
                    found = own.emplace(v, static_cast<std::uint32_t>(p.vertices.size() / 3)).first;
                    for (int i = 0; i < 3; ++i) p.vertices.push_back(mesh.vertices[3 * v + i]);
                }
                p.triangles.push_back(found->second);
            }
        }
        pieces.push_back(std::move(p));
    }
    return pieces;
}

std::vector<std::uint8_t> answerBytes(const std::vector<MeshPiece>& pieces) {
    std::vector<std::uint8_t> out;
    for (const MeshPiece& p : pieces) encodeMeshPiece(p, out);
    return out;
}

}  // namespace testsupport
