// Where a server finds the meshes its viewers ask for by id.
#pragma once

#include <quorel/mesh_records.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorel {

// A mesh as a server sends it: the pieces of its answer, indices 0 to
// count - 1 in order, each within the bounds encodeMeshPiece() checks.
// Never changed once made, so every viewer it is sent to shares one copy.
using ServedMesh = std::vector<MeshPiece>;

class MeshProvider {
  public:
    virtual ~MeshProvider() = default;

    // The mesh whose id is `id`, or null when it is unknown. Called from the
    // viewers' threads at once: safe to call concurrently, and quick (a
    // lookup, never a load from disk).
    virtual std::shared_ptr<const ServedMesh> mesh(std::uint64_t id) const = 0;
};

}  // namespace quorel
