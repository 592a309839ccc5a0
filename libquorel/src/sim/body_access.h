// How the pose and motion methods of a body reach its ODE body: under the
// universe's lock, and once the universe is gone not at all.
#pragma once

#include <quorel/body.h>

#include <utility>

#include "sim/handle_access.h"
#include "sim/world_state.h"

namespace quorel {

struct BodyAccess {
    // Calls change(state) with the body's state (its ODE body in
    // state.body) under the universe's lock, wakes it and tells the universe
    // that something changed (and, when `moved`, that the body's record
    // did). Does nothing once the universe is gone.
    template <typename Change>
    static void change(Body& g, bool moved, Change&& change) {
        const std::shared_ptr<WorldState>& state = HandleAccess::state(g);
        std::unique_lock<std::mutex> lock = state->lock();
        const std::uint32_t slot = HandleAccess::slot(g);
        if (!state->openLocked() || slot == NO_SLOT) return;
        BodyState& b = state->bodyLocked(slot);
        std::forward<Change>(change)(b);
        dBodyEnable(b.body);
        if (moved) b.dirty = true;
        state->changedLocked();
    }

    // Calls change(state) with the state of each of the body's shapes (one
    // for a body of one shape; see BodyState::shapes), under the universe's
    // lock, wakes the body and tells the universe that something changed.
    // Does nothing once the universe is gone.
    template <typename Change>
    static void changeShapes(Body& g, Change&& change) {
        const std::shared_ptr<WorldState>& state = HandleAccess::state(g);
        std::unique_lock<std::mutex> lock = state->lock();
        const std::uint32_t slot = HandleAccess::slot(g);
        if (!state->openLocked() || slot == NO_SLOT) return;
        BodyState& b = state->bodyLocked(slot);
        change(b);
        for (std::uint32_t shape : b.shapes) change(state->bodyLocked(shape));
        dBodyEnable(b.body);
        state->changedLocked();
    }

    // What read(state) returns of the body's state (its ODE body in
    // state.body), under the universe's lock; once the universe is gone,
    // what gone(record) returns of the body's last record.
    template <typename Read, typename Gone>
    static auto read(const Body& g, Read&& read, Gone&& gone) {
        const std::shared_ptr<WorldState>& state = HandleAccess::state(g);
        std::unique_lock<std::mutex> lock = state->lock();
        const std::uint32_t slot = HandleAccess::slot(g);
        if (slot == NO_SLOT) return std::forward<Gone>(gone)(element_s{});
        const BodyState& b = state->bodyLocked(slot);
        if (!state->openLocked()) return std::forward<Gone>(gone)(decodeElement(b.detached.data()));
        return std::forward<Read>(read)(b);
    }
};

}  // namespace quorel
