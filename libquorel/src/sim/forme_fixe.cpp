/*
 * Puts a fixed shape in a universe and gives access to its colour and surface. The shape sits in a
 * body slot of the shared state, so it is reached and removed by the same calls as a body. The
 * setters take the state's lock and do nothing when the universe is closed or the shape has no
 * slot.
 */
#include <quorel/forme_fixe.h>
#include <quorel/univers.h>

#include "sim/contacts.h"
#include "sim/handle_access.h"
#include "sim/mass.h"
#include "sim/univers_state.h"
#include "trace/trace.h"

FormeFixe::FormeFixe(Univers& univers, const Forme& forme)
    : state_(HandleAccess::state(univers)), slot_(NO_SLOT) {
    // Bad sizes, position or rotation are traced and replaced here, before the lock is taken.
    const ShapeDescription s = describeShape(forme, "FormeFixe");
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked()) return;
    slot_ = state_->addFixedShapeLocked(s.type, s.param, s.radius, s.makeGeom, s.position, s.rotation);
}

FormeFixe::~FormeFixe() {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (state_->openLocked() && slot_ != NO_SLOT) state_->removeBodyLocked(slot_);
}

void FormeFixe::setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    BodyState& s = state_->bodyLocked(slot_);
    s.couleur[0] = r;
    s.couleur[1] = g;
    s.couleur[2] = b;
    s.dirty = true;
    state_->changedLocked();
}

void FormeFixe::setFriction(double friction) {
    // Written as a negation so that NaN is refused too; infinity passes.
    if (!(friction >= 0)) {
        trace(TRACE_ERRORS, "FormeFixe::setFriction: %g is not a friction coefficient; ignored", friction);
        return;
    }
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    BodyState& s = state_->bodyLocked(slot_);
    surfaceFor(s.surface, s.geom).friction = friction;
}

void FormeFixe::setBounce(double bounce) {
    if (!(bounce >= 0 && bounce <= 1)) {
        trace(TRACE_ERRORS, "FormeFixe::setBounce: %g is not between 0 and 1; ignored", bounce);
        return;
    }
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    BodyState& s = state_->bodyLocked(slot_);
    surfaceFor(s.surface, s.geom).bounce = bounce;
}

element_s FormeFixe::record() const {
    std::uint8_t bytes[ELEMENT_WIRE_SIZE];
    {
        std::unique_lock<std::mutex> lock = state_->lock();
        // The universe need not be open: a slot taken earlier is still read after it closes.
        if (slot_ == NO_SLOT) return element_s{};
        encodeBody(state_->bodyLocked(slot_), bytes);
    }
    // Decoded from the local copy, with the lock already released.
    return decodeElement(bytes);
}
