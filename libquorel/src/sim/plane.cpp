/*
 * Ties a caller's plane to a slot in the world's shared state, looked up under the state's lock by
 * each call that reads or changes the plane there. The constructor takes the slot and the
 * destructor gives it back. The slot stays NO_SLOT when the world was already closed at
 * construction: changes then do nothing, and queries give defaults, false or an empty record.
 */
#include <quorel/plane.h>
#include <quorel/world.h>

#include <cmath>
#include <utility>

#include "sim/handle_access.h"
#include "sim/world_state.h"
#include "trace/trace.h"

namespace quorel {

namespace {

// The offset may be zero but must be finite: 0 0 1 0 is usable, while 0 0 0 5 has no direction and
// is not.
bool usablePlane(const double* c) {
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(c[k])) return false;
    return c[0] != 0 || c[1] != 0 || c[2] != 0;
}

}  // namespace

Plane::Plane(World& world, double a, double b, double c, double d)
    : state_(HandleAccess::state(world)), slot_(NO_SLOT) {
    const double coefficients[4] = {a, b, c, d};
    const bool usable = usablePlane(coefficients);
    // A vertical plane such as 1 0 0 2 is only traced: error_ stays empty.
    if (!usable) {
        error_ = formatted("plane %g %g %g %g has no usable normal; it takes part in nothing", a, b, c, d);
        trace(TRACE_ERRORS, "%s", error_.c_str());
    } else if (c == 0)
        trace(TRACE_ERRORS, "plane %g %g %g %g is vertical; it collides but is not served", a, b, c, d);
    std::unique_lock<std::mutex> lock = state_->lock();
    // An unusable plane is entered too, so holding a slot does not prove that the plane has a
    // geom; ok() checks both.
    if (state_->openLocked()) slot_ = state_->addPlaneLocked(coefficients, usable);
}

Plane::~Plane() {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (state_->openLocked() && slot_ != NO_SLOT) state_->removePlaneLocked(slot_);
}

void Plane::setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    PlaneState& p = state_->planeLocked(slot_);
    p.couleur[0] = r;
    p.couleur[1] = g;
    p.couleur[2] = b;
    state_->structureChangedLocked();
}

element_s Plane::record() const {
    std::uint8_t bytes[ELEMENT_WIRE_SIZE];
    {
        // Only the encoding needs the lock; the decoding reads the local bytes.
        std::unique_lock<std::mutex> lock = state_->lock();
        if (slot_ == NO_SLOT) return element_s{};
        encodePlane(state_->planeLocked(slot_), bytes);
    }
    return decodeElement(bytes);
}

const std::string& Plane::error() const {
    return error_;
}

bool Plane::ok() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    return slot_ != NO_SLOT && state_->planeLocked(slot_).geom != nullptr;
}

bool Plane::served() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    return slot_ != NO_SLOT && state_->planeLocked(slot_).served();
}

// Drops the change silently on a closed world or a plane without a geom, so callers check their
// values first. Bodies are woken after the change so that resting ones meet the new surface.
template <typename Change>
void Plane::changeSurface(Change&& change) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    PlaneState& p = state_->planeLocked(slot_);
    if (!p.geom) return;
    std::forward<Change>(change)(surfaceFor(p.surface, p.geom));
    state_->wakeAllLocked();
}

Status Plane::setFriction(double friction) {
    // The negated comparison makes NaN fail as well; infinity passes.
    if (!(friction >= 0)) {
        return Status::failure(formatted("setFriction: %g is not a friction coefficient", friction));
    }
    changeSurface([&](Surface& s) { s.friction = friction; });
    return Status();
}

Status Plane::setBounce(double bounce) {
    if (!(bounce >= 0 && bounce <= 1)) {
        return Status::failure(formatted("setBounce: %g is not between 0 and 1", bounce));
    }
    changeSurface([&](Surface& s) { s.bounce = bounce; });
    return Status();
}

double Plane::friction() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (slot_ == NO_SLOT) return DEFAULT_FRICTION;
    const PlaneState& p = state_->planeLocked(slot_);
    return p.surface ? p.surface->friction : DEFAULT_FRICTION;
}

double Plane::bounce() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (slot_ == NO_SLOT) return DEFAULT_BOUNCE;
    const PlaneState& p = state_->planeLocked(slot_);
    return p.surface ? p.surface->bounce : DEFAULT_BOUNCE;
}

}  // namespace quorel
