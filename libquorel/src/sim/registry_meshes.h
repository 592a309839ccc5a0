// The meshes a world's server answers viewers with: those of the world's
// registry, each cut into its answer's pieces once, when first asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "serve/mesh_provider.h"

namespace quorel {

class WorldState;

class RegistryMeshes : public MeshProvider {
  public:
    // Serves the meshes of `state`'s registry; none once the state is gone.
    explicit RegistryMeshes(std::weak_ptr<WorldState> state) : state_(std::move(state)) {}

    // The pieces of the registry's mesh `id`, cut on the first request and
    // kept (ids are content hashes: a mesh never changes under its id); null
    // for an id the world does not hold or a mesh that cannot be cut.
    std::shared_ptr<const ServedMesh> mesh(std::uint64_t id) const override;

  private:
    std::weak_ptr<WorldState> state_;
    mutable std::mutex lock_;
    mutable std::unordered_map<std::uint64_t, std::shared_ptr<const ServedMesh>> cut_;
};

}  // namespace quorel
