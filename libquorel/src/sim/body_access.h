// How the pose and motion methods of a body reach its ODE body: under the
// universe's lock, once the universe is gone not at all.
#pragma once

#include <quorel/gd_objet.h>
#include <quorel/univers.h>

#include <utility>

#include "sim/ode_library.h"
#include "sim/step_control.h"

struct BodyAccess {
    // Calls change(body) with the body's ODE body under the universe's lock,
    // wakes it and tells the universe that something changed (and, when
    // `moved`, that the body's record did). Does nothing once the universe
    // is gone.
    template <typename Change>
    static void change(GD_Objet& g, bool moved, Change&& change) {
        if (!g.univers_) return;
        auto guard = g.univers_->control_->lock();
        if (!g.body) return;
        prepareOdeThread();
        std::forward<Change>(change)(g.body);
        dBodyEnable(g.body);
        if (moved) g.dirty_ = true;
        g.univers_->changedLocked();
    }

    // What read(body) returns, with the body's ODE body under the universe's
    // lock; once the universe is gone, what gone(record) returns of the
    // body's last record.
    template <typename Read, typename Gone>
    static auto read(const GD_Objet& g, Read&& read, Gone&& gone) {
        if (!g.univers_) return std::forward<Gone>(gone)(*g.detached_);
        auto guard = g.univers_->control_->lock();
        if (!g.body) return std::forward<Gone>(gone)(*g.detached_);
        return std::forward<Read>(read)(static_cast<dBodyID>(g.body));
    }
};
