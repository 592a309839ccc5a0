// The library's own reach into a Server: the serving state its parts share.
#pragma once

#include <quorel/server.h>

#include <memory>

#include "serve/serving_state.h"

namespace quorel {

struct ServerAccess {
    static ServingState& state(Server& server) { return *server.state_; }

    // Answers the server's mesh requests from `provider` from now on (null:
    // every id unknown); viewers' requests already taken keep the meshes
    // they found.
    static void setMeshProvider(Server& server, std::shared_ptr<const MeshProvider> provider) {
        server.state_->setMeshProvider(std::move(provider));
    }
};

}  // namespace quorel
