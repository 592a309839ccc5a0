// How the objects a user holds reach the state their universe keeps of them.
#pragma once

#include <quorel/gd_objet.h>
#include <quorel/univers.h>

#include <cstdint>
#include <memory>

#include "sim/univers_state.h"

struct HandleAccess {
    // The state of the universe.
    static const std::shared_ptr<UniversState>& state(const Univers& univers) { return univers.state_; }

    // The state of the universe the body was made in.
    static const std::shared_ptr<UniversState>& state(const GD_Objet& body) { return body.state_; }

    // The body's slot in that state.
    static std::uint32_t slot(const GD_Objet& body) { return body.slot_; }
};
