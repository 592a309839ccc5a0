/*
 * Builds fixed geometry in a world and reaches it afterwards through one slot. The constructor
 * describes its shapes before taking the world's lock, then adds one record per visual shape, or
 * per solid shape when there are no visuals. The first record's slot becomes the handle's, and the
 * other records are linked to it. Methods that touch the world take the same lock and start from
 * that slot; if the world was already closed at construction it stays NO_SLOT, and they change
 * nothing.
 */
#include <quorel/static_shape.h>
#include <quorel/world.h>

#include <algorithm>

#include "sim/contacts.h"
#include "sim/handle_access.h"
#include "sim/mass.h"
#include "sim/positive.h"
#include "sim/world_state.h"
#include "trace/trace.h"

namespace quorel {

StaticShape::StaticShape(World& world, const Shape& shape)
    : StaticShape(world, std::vector<Shape>{shape}, std::vector<VisualShape>()) {}

StaticShape::StaticShape(World& world, const std::vector<Shape>& shapes,
                         const std::vector<VisualShape>& visuals)
    : state_(HandleAccess::state(world)), slot_(NO_SLOT) {
    std::vector<ShapeDescription> solid, drawn;
    for (const Shape& f : shapes) solid.push_back(describeShape(f, "StaticShape", error_, ShapeUse::Fixed));
    for (const VisualShape& v : visuals)
        drawn.push_back(describeShape(v.shape, "StaticShape visual", error_, ShapeUse::Drawn));
    if (solid.empty() && drawn.empty()) {
        reportProblem(error_, "a StaticShape needs a shape; one box of edge 1 is used");
        solid.push_back(describeShape(Shape{}, "StaticShape", error_, ShapeUse::Fixed));
    }
    // Visual shapes, when given, take the records; the solid ones are then added further down as
    // geometries without a record.
    const std::vector<ShapeDescription>& records = drawn.empty() ? solid : drawn;
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked()) return;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const ShapeDescription& s = records[k];
        const std::uint32_t at =
            state_->addFixedShapeLocked(s.type, s.param, s.radius, s.makeGeom, s.position, s.rotation);
        state_->keepLocked(at, s.keep);
        state_->registerMesh(s.mesh);
        // With no visuals, a solid shape with a separate collision geometry keeps its record and
        // gets that geometry hidden beside it, at its own position but with the same rotation.
        if (drawn.empty() && s.makeCollision) {
            double p[3];
            s.collisionPosition(p);
            state_->addHiddenGeomLocked(at, s.makeCollision, p, s.rotation);
        }
        if (k == 0) {
            slot_ = at;
        } else {
            state_->bodyLocked(at).first = slot_;
            state_->bodyLocked(slot_).shapes.push_back(at);
        }
        // Here records is drawn, filled in the order of visuals, so k names the same shape in
        // both.
        if (!drawn.empty() && visuals[k].hasColor) {
            BodyState& b = state_->bodyLocked(at);
            std::copy_n(visuals[k].color, 3, b.couleur);
            b.ownColor = true;
        }
    }
    // However many visuals there are, every solid goes on the first record's slot, which is set by
    // now because records is never empty.
    if (!drawn.empty()) {
        for (const ShapeDescription& s : solid) {
            if (s.makeCollision) {
                double p[3];
                s.collisionPosition(p);
                state_->addHiddenGeomLocked(slot_, s.makeCollision, p, s.rotation);
            } else {
                state_->addHiddenGeomLocked(slot_, s.makeGeom, s.position, s.rotation);
            }
            state_->keepLocked(slot_, s.keep);
        }
    }
}

StaticShape::~StaticShape() {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (state_->openLocked() && slot_ != NO_SLOT) state_->removeBodyLocked(slot_);
}

void StaticShape::setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return;
    BodyState& first = state_->bodyLocked(slot_);
    // The bound is inclusive because k = 0 is the first shape itself: with two linked shapes, k =
    // 1 and 2 read shapes[0] and shapes[1].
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

Status StaticShape::setFriction(double friction) {
    // Negated so that NaN, which fails every comparison, is refused along with negative values.
    if (!(friction >= 0)) {
        return Status::failure(
            formatted("StaticShape::setFriction: %g is not a friction coefficient", friction));
    }
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked() || slot_ == NO_SLOT) return Status();
    BodyState& s = state_->bodyLocked(slot_);
    surfaceFor(s.surface, s.geom).friction = friction;
    for (dGeomID g : s.hidden) dGeomSetData(g, s.surface.get());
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
    for (dGeomID g : s.hidden) dGeomSetData(g, s.surface.get());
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
        // Whether the world is open is not asked: encodeBody() can still write the record kept
        // when the world went away.
        if (slot_ == NO_SLOT) return element_s{};
        encodeBody(state_->bodyLocked(slot_), bytes);
    }
    return decodeElement(bytes);
}

}  // namespace quorel
