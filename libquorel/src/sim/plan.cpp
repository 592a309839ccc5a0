/*
 * Puts a plane in a universe, with its colour, friction and bounce. Unusable coefficients are
 * still handed to the state, marked as such, so a slot may have no geometry; valid() and
 * changeSurface() test for that. Both surface setters go through changeSurface(), and the getters
 * fall back on the defaults.
 */
#include <quorel/plan.h>
#include <quorel/univers.h>

#include <cmath>
#include <utility>

#include "sim/handle_access.h"
#include "sim/univers_state.h"
#include "trace/trace.h"

namespace {

// The first three coefficients are the normal, which need not have length 1 but cannot be zero: 0
// 0 2 5 is usable, 0 0 0 5 is not.
bool usablePlane(const double* c) {
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(c[k])) return false;
    return c[0] != 0 || c[1] != 0 || c[2] != 0;
}

}  // namespace

Plan::Plan(Univers& univers, float a, float b, float c, float d)
    : state_(HandleAccess::state(univers)), slot_(NO_SLOT) {
    const double coefficients[4] = {a, b, c, d};
    const bool usable = usablePlane(coefficients);
    if (!usable)
        trace(TRACE_ERRORS, "plane %g %g %g %g has no usable normal; it is ignored", a, b, c, d);
    else if (c == 0)
        trace(TRACE_ERRORS, "plane %g %g %g %g is vertical; it collides but is not served", a, b, c, d);
    std::unique_lock<std::mutex> lock = state_->lock();
    // Added even when not usable; the flag tells the state which case it is. A vertical plane goes
    // in as a usable one.
    if (state_->openLocked()) slot_ = state_->addPlaneLocked(coefficients, usable);
}

Plan::~Plan() {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (state_->openLocked() && slot_ != NO_SLOT) state_->removePlaneLocked(slot_);
}

void Plan::setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    PlaneState& p = state_->planeLocked(slot_);
    p.couleur[0] = r;
    p.couleur[1] = g;
    p.couleur[2] = b;
    // A plane's new colour is announced as a change of structure, where a body's goes through
    // changedLocked().
    state_->structureChangedLocked();
}

element_s Plan::record() const {
    std::uint8_t bytes[ELEMENT_WIRE_SIZE];
    {
        std::unique_lock<std::mutex> lock = state_->lock();
        if (slot_ == NO_SLOT) return element_s{};
        encodePlane(state_->planeLocked(slot_), bytes);
    }
    return decodeElement(bytes);
}

bool Plan::valid() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    // Having a slot is not enough: the plane also needs a geometry.
    return slot_ != NO_SLOT && state_->planeLocked(slot_).geom != nullptr;
}

bool Plan::served() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    return slot_ != NO_SLOT && state_->planeLocked(slot_).served();
}

// Runs `change` on the plane's own surface, made at first use, with the lock held. The mutex is
// not recursive, so `change` must not call a method that locks the state.
template <typename Change>
void Plan::changeSurface(Change&& change) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    PlaneState& p = state_->planeLocked(slot_);
    if (!p.geom) return;
    std::forward<Change>(change)(surfaceFor(p.surface, p.geom));
    // Contacts are made only where a body is awake, so bodies asleep on the plane would not feel
    // its new surface until something else woke them.
    state_->wakeAllLocked();
}

void Plan::setFriction(double friction) {
    // NaN fails this test as well as negative values; zero and infinity are taken.
    if (!(friction >= 0)) {
        trace(TRACE_ERRORS, "setFriction: %g is not a friction coefficient; ignored", friction);
        return;
    }
    changeSurface([&](Surface& s) { s.friction = friction; });
}

void Plan::setBounce(double bounce) {
    if (!(bounce >= 0 && bounce <= 1)) {
        trace(TRACE_ERRORS, "setBounce: %g is not between 0 and 1; ignored", bounce);
        return;
    }
    changeSurface([&](Surface& s) { s.bounce = bounce; });
}

double Plan::friction() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (slot_ == NO_SLOT) return DEFAULT_FRICTION;
    const PlaneState& p = state_->planeLocked(slot_);
    // The surface is null until friction or bounce has been set once.
    return p.surface ? p.surface->friction : DEFAULT_FRICTION;
}

double Plan::bounce() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (slot_ == NO_SLOT) return DEFAULT_BOUNCE;
    const PlaneState& p = state_->planeLocked(slot_);
    return p.surface ? p.surface->bounce : DEFAULT_BOUNCE;
}
