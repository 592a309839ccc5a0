/*
 * Cuts a mesh into numbered pieces of bounded size and joins such pieces into a mesh again.
 * Cutting renumbers vertices from 0 within each piece and narrows them to floats; joining shifts
 * the indices back by the vertices already gathered. Both build their result in a local and hand
 * it over only on success, so a failure leaves `out` untouched.
 */
#include "mesh_pieces.h"

#include <cmath>
#include <unordered_map>

namespace quorel::meshes {

namespace {

// Clamps to [0, 1] and rounds to the nearest step: 0.5 * 255 = 127.5 gives 128. fmax passes over a
// NaN, which therefore becomes 0.
std::uint8_t toByte(float c) {
    return static_cast<std::uint8_t>(std::lround(std::fmin(1.0f, std::fmax(0.0f, c)) * 255));
}

}  // namespace

Status meshPieces(const Mesh& mesh, std::vector<MeshPiece>& out) {
    std::vector<MeshPiece> pieces;
    std::uint64_t needed = 0;
    // Rounded up per part, since no piece spans two parts: one triangle over the maximum makes two
    // pieces, an empty part none. The total must match what the loop below produces, because each
    // piece carries it as its count.
    for (const MeshPart& part : mesh.parts)
        needed += (part.triangleCount + MESH_PIECE_MAX_TRIANGLES - 1) / MESH_PIECE_MAX_TRIANGLES;
    if (needed > MESH_MAX_PIECES)
        return Status::failure("mesh " + std::to_string(mesh.id) + ": " + std::to_string(needed) +
                               " pieces, more than the limit of " + std::to_string(MESH_MAX_PIECES));
    if (mesh.triangleCount() > 0xffffffffu) return Status::failure("mesh: too many triangles");
    pieces.reserve(static_cast<std::size_t>(needed));
    std::unordered_map<std::uint32_t, std::uint32_t> local;
    for (const MeshPart& part : mesh.parts) {
        for (std::uint32_t start = 0; start < part.triangleCount; start += MESH_PIECE_MAX_TRIANGLES) {
            const std::uint32_t n = std::min(MESH_PIECE_MAX_TRIANGLES, part.triangleCount - start);
            MeshPiece p;
            p.id = mesh.id;
            p.index = static_cast<std::uint32_t>(pieces.size());
            p.count = static_cast<std::uint32_t>(needed);
            p.totalTriangles = static_cast<std::uint32_t>(mesh.triangleCount());
            p.hasColour = part.hasColour;
            for (int k = 0; k < 4; ++k) p.colour[k] = part.hasColour ? toByte(part.colour[k]) : 0;
            // Vertex numbers start afresh in each piece, so a vertex used by two pieces is stored
            // in both.
            local.clear();
            const std::size_t first = 3u * (static_cast<std::size_t>(part.firstTriangle) + start);
            for (std::size_t i = first; i < first + 3u * n; ++i) {
                const std::uint32_t v = mesh.triangles[i];
                auto found = local.find(v);
                if (found == local.end()) {
                    // Numbered in order of first use: triangles (7, 9, 4) and (4, 9, 2) become (0,
                    // 1, 2) and (2, 1, 3).
                    found = local.emplace(v, static_cast<std::uint32_t>(p.vertices.size() / 3)).first;
                    for (int k = 0; k < 3; ++k)
                        p.vertices.push_back(static_cast<float>(mesh.vertices[3u * v + k]));
                }
                p.triangles.push_back(found->second);
            }
            pieces.push_back(std::move(p));
        }
    }
    out = std::move(pieces);
    return Status();
}

bool meshFromPieces(const std::vector<MeshPiece>& pieces, Mesh& out) {
    // The empty case is tested first, as pieces[0] is read next.
    if (pieces.empty() || pieces[0].count != pieces.size()) return false;
    Mesh m;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const MeshPiece& p = pieces[i];
        if (p.index != i || p.count != pieces.size() || p.id != pieces[0].id) return false;
        // Taken before this piece's vertices are added: after a first piece of 4 vertices, index 0
        // of the second becomes 4.
        const std::uint32_t base = static_cast<std::uint32_t>(m.vertexCount());
        for (float x : p.vertices) m.vertices.push_back(x);
        // Each piece becomes a part of its own, so a part that was cut in two comes back as two
        // parts.
        MeshPart part;
        part.firstTriangle = static_cast<std::uint32_t>(m.triangleCount());
        part.triangleCount = static_cast<std::uint32_t>(p.triangles.size() / 3);
        part.hasColour = p.hasColour;
        for (int k = 0; k < 4; ++k) part.colour[k] = p.hasColour ? p.colour[k] / 255.0f : 1.0f;
        for (std::uint32_t t : p.triangles) m.triangles.push_back(base + t);
        m.parts.push_back(part);
    }
    computeBounds(m);
    // Carried over, not recomputed: repeated vertices and float rounding would change the hash,
    // and the id has to keep naming the mesh that was cut.
    m.id = pieces[0].id;
    out = std::move(m);
    return true;
}

}  // namespace quorel::meshes
