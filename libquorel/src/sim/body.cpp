/*
 * Gives bodies of whatever shape their common part: creation, removal and the properties that are
 * not motion. A Body holds a shared world state and a slot in it; the constructor leaves the slot
 * at NO_SLOT, and the derived class works out shape and mass before it calls create(). The methods
 * that touch the simulation take the state's lock, then test that the world is open and the slot
 * is real. Setters that affect the motion also wake the body, and changedLocked() reports the
 * change.
 */
#include <quorel/body.h>
#include <quorel/world.h>

#include <cmath>

#include "sim/handle_access.h"
#include "sim/mass.h"
#include "sim/world_state.h"
#include "trace/trace.h"

namespace quorel {

Body::Body(World& univers) : state_(HandleAccess::state(univers)), slot_(NO_SLOT) {}

// On a closed world this returns early and slot_ stays NO_SLOT, a case the other methods have to
// accept. body_ is a copy of the ODE handle, which lets odeBody() answer without the lock.
void Body::create(const RecordShape& shape, const dMass& mass,
                  const std::function<dGeomID(dSpaceID)>& makeGeom) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked()) return;
    slot_ = state_->addBodyLocked(this, shape.type, shape.param, shape.radius, mass, makeGeom);
    body_ = state_->bodyLocked(slot_).body;
}

// The shared state outlives the World object, so the lock can still be taken here. After the world
// has closed there is nothing left to remove from it.
Body::~Body() {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (state_->openLocked() && slot_ != NO_SLOT) state_->removeBodyLocked(slot_);
}

void Body::setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    BodyState& first = state_->bodyLocked(slot_);
    // The bound is inclusive because index 0 stands for the body's own state and k for shapes[k -
    // 1]: with two added shapes, k runs over 0, 1 and 2. Shapes that were given a colour of their
    // own keep it.
    for (std::size_t k = 0; k <= first.shapes.size(); ++k) {
        BodyState& s = k == 0 ? first : state_->bodyLocked(first.shapes[k - 1]);
        if (s.ownColor) continue;
        s.couleur[0] = r;
        s.couleur[1] = g;
        s.couleur[2] = b;
        s.dirty = true;
    }
    state_->changedLocked();
}

// The mass is checked before the lock is taken, as that needs nothing from the world. A closed
// world is reported as a failure here, whereas setPosition() returns success.
Status Body::setMass(double mass, const Inertia& i) {
    dMass m;
    if (!massFrom(mass, i, m))
        return Status::failure(
            formatted("setMass: mass %g and inertia %g %g %g %g %g %g are not a rigid body's", mass, i.xx,
                      i.yy, i.zz, i.xy, i.xz, i.yz));
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return Status::failure("setMass: the world is closed");
    BodyState& s = state_->bodyLocked(slot_);
    dBodySetMass(s.body, &m);
    dBodyEnable(s.body);
    state_->changedLocked();
    return Status();
}

// Moves the shape made by create() within the body's frame, so it has to come after create();
// further shapes get their offset in addShape().
void Body::placeShape(const double position[3], const double rotation[4]) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    state_->offsetShapeLocked(slot_, position, rotation);
}

// Takes no mass: the one given to create() or setMass() already stands for the whole body.
void Body::addShape(const RecordShape& shape, const std::function<dGeomID(dSpaceID)>& makeGeom,
                    const double position[3], const double rotation[4]) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    state_->addShapeLocked(slot_, shape.type, shape.param, shape.radius, makeGeom, position, rotation);
}

Status Body::setPosition(double x, double y, double z) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return Status::failure(formatted("setPosition: (%g, %g, %g) is not finite", x, y, z));
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return Status();
    BodyState& s = state_->bodyLocked(slot_);
    dBodySetPosition(s.body, x, y, z);
    // Moving a sleeping body does not wake it in ODE; left asleep, it would hang where it was put.
    dBodyEnable(s.body);
    s.dirty = true;
    state_->changedLocked();
    return Status();
}

void Body::setCollisionGroup(std::uint32_t group) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    state_->bodyLocked(slot_).group = group;
    // addContacts() skips a pair in which neither body is awake, so the body is woken for its
    // contacts to be looked at again.
    dBodyEnable(state_->bodyLocked(slot_).body);
    state_->changedLocked();
}

std::uint32_t Body::collisionGroup() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    // The world need not be open: the slot's state can still be read after closing. Without a slot
    // the group is 0.
    return slot_ == NO_SLOT ? 0 : state_->bodyLocked(slot_).group;
}

void Body::setSleepAllowed(bool allowed) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    BodyState& s = state_->bodyLocked(slot_);
    s.sleepAllowed = allowed;
    // Forbidding sleep has to wake a body that already sleeps; allowing it leaves the body as it
    // is.
    if (!allowed) dBodyEnable(s.body);
    state_->changedLocked();
}

bool Body::sleepAllowed() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    return slot_ == NO_SLOT ? true : state_->bodyLocked(slot_).sleepAllowed;
}

bool Body::asleep() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    // Sleep is a property of the ODE body, so once the world is closed the answer is false.
    if (!state_->openLocked() || slot_ == NO_SLOT) return false;
    return !dBodyIsEnabled(state_->bodyLocked(slot_).body);
}

World* Body::world() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    return state_->universLocked();
}

element_s Body::record() const {
    // The record is encoded into a local buffer under the lock and decoded after its release,
    // which keeps the lock short.
    std::uint8_t bytes[ELEMENT_WIRE_SIZE];
    {
        std::unique_lock<std::mutex> lock = state_->lock();
        if (slot_ == NO_SLOT) return element_s{};
        encodeBody(state_->bodyLocked(slot_), bytes);
    }
    return decodeElement(bytes);
}

bool Body::ok() const {
    return error_.empty();
}

const std::string& Body::error() const {
    return error_;
}

dBodyID Body::odeBody() const {
    return body_;
}

double Body::boundingRadius() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    return slot_ == NO_SLOT ? 0.0 : state_->bodyLocked(slot_).radius;
}

}  // namespace quorel
