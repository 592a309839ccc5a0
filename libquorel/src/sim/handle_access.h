// How the objects a user holds reach the state their universe keeps of them.
#pragma once

#include <quorel/body.h>
#include <quorel/world.h>

#include <cstdint>
#include <memory>

#include "sim/world_state.h"

namespace quorel {

struct HandleAccess {
    // The state of the universe.
    static const std::shared_ptr<WorldState>& state(const World& univers) { return univers.state_; }

    // The state of the universe the body was made in.
    static const std::shared_ptr<WorldState>& state(const Body& body) { return body.state_; }

    // Forgets the body's ODE body, once its world is gone.
    static void detach(Body& body) { body.body_ = nullptr; }

    // The body's slot in that state.
    static std::uint32_t slot(const Body& body) { return body.slot_; }
};

}  // namespace quorel
