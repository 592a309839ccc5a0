/*
 * Answers from the cache when it can, else cuts the registry's mesh with lock_ released, so other
 * requests need not wait. Failures are not cached.
 */
#include "sim/registry_meshes.h"

#include "mesh_pieces.h"
#include "sim/world_state.h"

namespace quorel {

std::shared_ptr<const ServedMesh> RegistryMeshes::mesh(std::uint64_t id) const {
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = cut_.find(id);
        if (found != cut_.end()) return found->second;
    }
    const std::shared_ptr<WorldState> state = state_.lock();
    if (!state) return nullptr;
    const std::shared_ptr<const meshes::Mesh> mesh = state->meshById(id);
    if (!mesh) return nullptr;
    auto pieces = std::make_shared<ServedMesh>();
    if (!meshes::meshPieces(*mesh, *pieces).ok()) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    // If two threads cut the same mesh, emplace keeps the first result and both return it.
    return cut_.emplace(id, std::move(pieces)).first->second;
}

}  // namespace quorel
