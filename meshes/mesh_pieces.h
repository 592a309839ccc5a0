// A mesh cut into the bounded pieces of a mesh answer.
#pragma once

#include <quorel/mesh_records.h>
#include <quorel/status.h>

#include <vector>

#include "mesh.h"

namespace quorel::meshes {

// The pieces of `mesh`'s answer, in order: each part cut into runs of at
// most MESH_PIECE_MAX_TRIANGLES triangles, each run with its own vertices
// (as floats) and the part's colour. Fails for a mesh that needs more than
// MESH_MAX_PIECES pieces.
Status meshPieces(const Mesh& mesh, std::vector<MeshPiece>& out);

// The pieces of a mesh answer put back together as a mesh (vertices shared
// between pieces are repeated); false when they are not the pieces 0 to
// count - 1 of one mesh, in order.
bool meshFromPieces(const std::vector<MeshPiece>& pieces, Mesh& out);

}  // namespace quorel::meshes
