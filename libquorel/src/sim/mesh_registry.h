// The meshes a world serves, by id, for the server that answers mesh
// requests.
#pragma once

#include <quorel/world.h>

#include <cstdint>
#include <memory>

#include "mesh.h"
#include "sim/handle_access.h"
#include "sim/world_state.h"

namespace quorel {

// The mesh whose content id is `id` among those the world's shapes use (or
// used: an id stays valid for the world's life); null when none. Safe from
// any thread while the simulation runs.
inline std::shared_ptr<const meshes::Mesh> meshById(const World& world, std::uint64_t id) {
    return HandleAccess::state(world)->meshById(id);
}

}  // namespace quorel
