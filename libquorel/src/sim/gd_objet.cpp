/*
 * Holds a moving body of a universe: its creation, removal, shapes, mass, position and colour. The
 * constructor here just remembers the universe's state; a derived constructor then calls create()
 * to get a slot, and after it placeShape() and addShape(). The methods lock the state themselves,
 * and those that change an existing body do nothing when the universe is closed or slot_ is
 * NO_SLOT.
 */
#include <quorel/gd_objet.h>
#include <quorel/univers.h>

#include <cmath>

#include "sim/handle_access.h"
#include "sim/mass.h"
#include "sim/univers_state.h"
#include "trace/trace.h"

GD_Objet::GD_Objet(Univers& univers) : state_(HandleAccess::state(univers)), slot_(NO_SLOT) {}

// In a closed universe slot_ stays NO_SLOT, which makes the setters return early and record() give
// an empty element.
void GD_Objet::create(const Shape& shape, const dMass& mass,
                      const std::function<dGeomID(dSpaceID)>& makeGeom) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked()) return;
    slot_ = state_->addBodyLocked(this, shape.type, shape.param, shape.radius, mass, makeGeom);
    body = state_->bodyLocked(slot_).body;
}

GD_Objet::~GD_Objet() {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (state_->openLocked() && slot_ != NO_SLOT) state_->removeBodyLocked(slot_);
}

void GD_Objet::setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    BodyState& first = state_->bodyLocked(slot_);
    // Index 0 is the body's own slot and the others are those of its added shapes: with two
    // entries in `shapes`, k takes 0, 1 and 2, hence the <=.
    for (std::size_t k = 0; k <= first.shapes.size(); ++k) {
        BodyState& s = k == 0 ? first : state_->bodyLocked(first.shapes[k - 1]);
        s.couleur[0] = r;
        s.couleur[1] = g;
        s.couleur[2] = b;
        s.dirty = true;
    }
    state_->changedLocked();
}

bool GD_Objet::setMasse(double masse, const Inertie& i) {
    // Built and checked before the lock is taken, so a refused mass leaves the body as it was.
    dMass m;
    if (!massFrom(masse, i, m)) {
        trace(TRACE_ERRORS, "setMasse: mass %g and inertia %g %g %g %g %g %g are not a rigid body's; ignored",
              masse, i.xx, i.yy, i.zz, i.xy, i.xz, i.yz);
        return false;
    }
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return false;
    BodyState& s = state_->bodyLocked(slot_);
    dBodySetMass(s.body, &m);
    // ODE does not step a disabled body, so one at rest is woken to feel its new mass.
    dBodyEnable(s.body);
    state_->changedLocked();
    return true;
}

void GD_Objet::placeShape(const double position[3], const double rotation[4]) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    state_->offsetShapeLocked(slot_, position, rotation);
}

void GD_Objet::addShape(const Shape& shape, const std::function<dGeomID(dSpaceID)>& makeGeom,
                        const double position[3], const double rotation[4]) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    state_->addShapeLocked(slot_, shape.type, shape.param, shape.radius, makeGeom, position, rotation);
}

void GD_Objet::setPosition(double x, double y, double z) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    BodyState& s = state_->bodyLocked(slot_);
    dBodySetPosition(s.body, x, y, z);
    // Setting the position does not wake a body in ODE; without this a sleeping one would hang
    // where it was put.
    dBodyEnable(s.body);
    s.dirty = true;
    state_->changedLocked();
}

Univers* GD_Objet::univers() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    return state_->universLocked();
}

element_s GD_Objet::record() const {
    std::uint8_t bytes[ELEMENT_WIRE_SIZE];
    {
        std::unique_lock<std::mutex> lock = state_->lock();
        if (slot_ == NO_SLOT) return element_s{};
        encodeBody(state_->bodyLocked(slot_), bytes);
    }
    return decodeElement(bytes);
}

double GD_Objet::boundingRadius() const {
    std::unique_lock<std::mutex> lock = state_->lock();
    // Read from the body's own slot; 0 when it has none.
    return slot_ == NO_SLOT ? 0.0 : state_->bodyLocked(slot_).radius;
}
