/*
 * The constructors check the bodies, then take the world's lock and add a fixation, keeping its
 * slot. state_ is set only at that point, so a null state_ marks a handle with no fixation. The
 * destructor, ok() and reaction() test it first, then whether the world is still open, under the
 * same lock.
 */
#include <quorel/body.h>
#include <quorel/fixed_joint.h>
#include <quorel/world.h>

#include "sim/handle_access.h"
#include "sim/joint_ops.h"
#include "sim/world_state.h"
#include "trace/trace.h"

namespace quorel {

FixedJoint::FixedJoint(World& world, Body& a, Body& b) : slot_(NO_SLOT) {
    const std::shared_ptr<WorldState>& state = HandleAccess::state(world);
    if (&a == &b || HandleAccess::state(a) != state || HandleAccess::state(b) != state) {
        error_ = "a fixed joint needs two different bodies of its world; none is made";
        trace(TRACE_ERRORS, "%s", error_.c_str());
        return;
    }
    std::unique_lock<std::mutex> lock = state->lock();
    // Returning here leaves state_ null and error_ empty, so ok() is false without a message.
    if (!state->openLocked() || HandleAccess::slot(a) == NO_SLOT || HandleAccess::slot(b) == NO_SLOT) return;
    state_ = state;
    slot_ = state_->addFixationLocked(HandleAccess::slot(a), HandleAccess::slot(b));
}

FixedJoint::FixedJoint(World& world, Body& body) : slot_(NO_SLOT) {
    const std::shared_ptr<WorldState>& state = HandleAccess::state(world);
    if (HandleAccess::state(body) != state) {
        error_ = "a fixed joint needs a body of its world; none is made";
        trace(TRACE_ERRORS, "%s", error_.c_str());
        return;
    }
    std::unique_lock<std::mutex> lock = state->lock();
    if (!state->openLocked() || HandleAccess::slot(body) == NO_SLOT) return;
    state_ = state;
    // NO_SLOT goes first and the body second, the reverse of the order joint_handle::make uses.
    slot_ = state_->addFixationLocked(NO_SLOT, HandleAccess::slot(body));
}

FixedJoint::~FixedJoint() {
    if (!state_) return;
    std::unique_lock<std::mutex> lock = state_->lock();
    // Once the world is closed, the slot is left alone.
    if (state_->openLocked()) state_->removeFixationLocked(slot_);
}

const std::string& FixedJoint::error() const {
    return error_;
}

bool FixedJoint::ok() const {
    if (!state_) return false;
    std::unique_lock<std::mutex> lock = state_->lock();
    return state_->openLocked();
}

JointReaction FixedJoint::reaction() const {
    return joint_handle::fixedReaction(state_, slot_);
}

}  // namespace quorel
