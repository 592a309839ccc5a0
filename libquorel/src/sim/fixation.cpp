/*
 * Ties two bodies together, or a single body with NO_SLOT in the other's place, for as long as the
 * handle lives. A constructor sets state_ just before it adds the joint, so a null state_ marks a
 * handle without one; the destructor and valid() test that first.
 */
#include <quorel/fixation.h>
#include <quorel/gd_objet.h>
#include <quorel/univers.h>

#include "sim/handle_access.h"
#include "sim/univers_state.h"
#include "trace/trace.h"

Fixation::Fixation(Univers& univers, GD_Objet& a, GD_Objet& b) : slot_(NO_SLOT) {
    const std::shared_ptr<UniversState>& state = HandleAccess::state(univers);
    if (&a == &b || HandleAccess::state(a) != state || HandleAccess::state(b) != state) {
        trace(TRACE_ERRORS, "a fixed joint needs two different bodies of its universe; none is made");
        return;
    }
    std::unique_lock<std::mutex> lock = state->lock();
    // Slots are read under the lock. A closed universe or a body without a slot leaves the handle
    // empty, with no trace.
    if (!state->openLocked() || HandleAccess::slot(a) == NO_SLOT || HandleAccess::slot(b) == NO_SLOT) return;
    state_ = state;
    slot_ = state_->addFixationLocked(HandleAccess::slot(a), HandleAccess::slot(b));
}

Fixation::Fixation(Univers& univers, GD_Objet& body) : slot_(NO_SLOT) {
    const std::shared_ptr<UniversState>& state = HandleAccess::state(univers);
    if (HandleAccess::state(body) != state) {
        trace(TRACE_ERRORS, "a fixed joint needs a body of its universe; none is made");
        return;
    }
    std::unique_lock<std::mutex> lock = state->lock();
    if (!state->openLocked() || HandleAccess::slot(body) == NO_SLOT) return;
    state_ = state;
    slot_ = state_->addFixationLocked(NO_SLOT, HandleAccess::slot(body));
}

Fixation::~Fixation() {
    if (!state_) return;
    std::unique_lock<std::mutex> lock = state_->lock();
    // slot_ means something only while the universe is open, so after its closing nothing is
    // removed here.
    if (state_->openLocked()) state_->removeFixationLocked(slot_);
}

bool Fixation::valid() const {
    if (!state_) return false;
    std::unique_lock<std::mutex> lock = state_->lock();
    return state_->openLocked();
}
