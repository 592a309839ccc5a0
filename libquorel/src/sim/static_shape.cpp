#include <quorel/static_shape.h>
#include <quorel/world.h>

#include "sim/contacts.h"
#include "sim/handle_access.h"
#include "sim/mass.h"
#include "sim/positive.h"
#include "sim/world_state.h"
#include "trace/trace.h"

namespace quorel {

StaticShape::StaticShape(World& world, const Shape& shape)
    : state_(HandleAccess::state(world)), slot_(NO_SLOT) {
    const ShapeDescription s = describeShape(shape, "StaticShape", error_);
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked()) return;
    slot_ = state_->addFixedShapeLocked(s.type, s.param, s.radius, s.makeGeom, s.position, s.rotation);
}

StaticShape::~StaticShape() {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (state_->openLocked() && slot_ != NO_SLOT) state_->removeBodyLocked(slot_);
}

void StaticShape::setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    BodyState& s = state_->bodyLocked(slot_);
    s.couleur[0] = r;
    s.couleur[1] = g;
    s.couleur[2] = b;
    s.dirty = true;
    state_->changedLocked();
}

Status StaticShape::setFriction(double friction) {
    if (!(friction >= 0)) {
        return Status::failure(
            formatted("StaticShape::setFriction: %g is not a friction coefficient", friction));
    }
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return Status();
    BodyState& s = state_->bodyLocked(slot_);
    surfaceFor(s.surface, s.geom).friction = friction;
    return Status();
}

Status StaticShape::setBounce(double bounce) {
    if (!(bounce >= 0 && bounce <= 1)) {
        return Status::failure(formatted("StaticShape::setBounce: %g is not between 0 and 1", bounce));
    }
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return Status();
    BodyState& s = state_->bodyLocked(slot_);
    surfaceFor(s.surface, s.geom).bounce = bounce;
    return Status();
}

bool StaticShape::ok() const {
    return error_.empty();
}

const std::string& StaticShape::error() const {
    return error_;
}

element_s StaticShape::record() const {
    std::uint8_t bytes[ELEMENT_WIRE_SIZE];
    {
        std::unique_lock<std::mutex> lock = state_->lock();
        if (slot_ == NO_SLOT) return element_s{};
        encodeBody(state_->bodyLocked(slot_), bytes);
    }
    return decodeElement(bytes);
}

}  // namespace quorel
