/*
 * Builds one rigid body out of several shapes, with separate visual shapes if wanted. The
 * descriptions that are drawn become the body's records: the first goes through create() and the
 * rest through addShape(). Geometry that collides without being drawn is then attached as hidden
 * geoms. Unusable input is noted in error_ and replaced, so construction goes on with a valid
 * shape and mass.
 */
#include <quorel/compound_body.h>

#include <algorithm>
#include <cmath>

#include "sim/handle_access.h"
#include "sim/mass.h"
#include "sim/positive.h"
#include "sim/world_state.h"
#include "trace/trace.h"

namespace quorel {

CompoundBody::CompoundBody(World& univers, const std::vector<Shape>& formes, double masse,
                           const Inertia& inertie)
    : CompoundBody(univers, formes, std::vector<VisualShape>(), masse, inertie) {}

CompoundBody::CompoundBody(World& univers, const std::vector<Shape>& formes,
                           const std::vector<VisualShape>& visuals, double masse, const Inertia& inertie)
    : Body(univers) {
    std::vector<ShapeDescription> shapes, drawn;
    for (const Shape& f : formes) shapes.push_back(describeShape(f, "CompoundBody shape", error_));
    for (const VisualShape& v : visuals)
        drawn.push_back(describeShape(v.shape, "CompoundBody visual", error_, ShapeUse::Drawn));
    if (shapes.empty() && drawn.empty()) {
        // Visual shapes alone are enough to get past this test; the box stands in when both lists
        // are empty.
        reportProblem(error_, "a CompoundBody needs a shape; one box of edge 1 is used");
        shapes.push_back(describeShape(Shape{}, "CompoundBody shape", error_));
    }
    dMass m;
    if (!massFrom(masse, inertie, m)) {
        double reach = 0;
        for (const std::vector<ShapeDescription>* list : {&shapes, &drawn}) {
            for (const ShapeDescription& s : *list) {
                const double* p = s.position;
                // Farthest distance from the body's origin that a shape can reach: its centre's
                // distance plus its bounding radius. A shape at (3, 4, 0) of radius 1 gives 6.
                reach = std::max(reach, std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) + s.radius);
            }
        }
        // A usable mass is kept when the inertia alone is at fault; otherwise the sphere weighs 1.
        const double total = std::isfinite(masse) && masse > 0 ? masse : 1.0;
        reportProblem(error_,
                      formatted("CompoundBody: mass %g and inertia %g %g %g %g %g %g are not a rigid body's; "
                                "a solid sphere's of mass %g and radius %g is used",
                                masse, inertie.xx, inertie.yy, inertie.zz, inertie.xy, inertie.xz, inertie.yz,
                                total, reach));
        m = sphereMass(total, reach);
    }
    // What is drawn: the visual shapes when there are some, else the shapes.
    const std::vector<ShapeDescription>& records = drawn.empty() ? shapes : drawn;
    const ShapeDescription& first = records[0];
    RecordShape shape;
    shape.type = first.type;
    std::copy_n(first.param, 6, shape.param);
    shape.radius = first.radius;
    // Has to come before placeShape() and addShape(), which do nothing while the body has no slot.
    create(shape, m, first.makeGeom);
    placeShape(first.position, first.rotation);
    for (std::size_t k = 1; k < records.size(); ++k) {
        const ShapeDescription& s = records[k];
        shape.type = s.type;
        std::copy_n(s.param, 6, shape.param);
        shape.radius = s.radius;
        addShape(shape, s.makeGeom, s.position, s.rotation);
    }
    // Counts the drawn records, not the collision shapes hidden behind visuals.
    count_ = records.size();

    const std::shared_ptr<WorldState>& state = HandleAccess::state(static_cast<const Body&>(*this));
    const std::uint32_t slot = HandleAccess::slot(*this);
    // Taken only now because create(), placeShape() and addShape() lock the same mutex themselves,
    // and a std::mutex cannot be locked twice by one thread.
    std::unique_lock<std::mutex> lock = state->lock();
    if (!state->openLocked() || slot == NO_SLOT) return;
    for (std::size_t k = 0; k < records.size(); ++k) {
        // Record 0 lives in the body's own slot and record k in shapes[k - 1], the order in which
        // addShape() was called above.
        const std::uint32_t at = k == 0 ? slot : state->bodyLocked(slot).shapes[k - 1];
        state->keepLocked(at, records[k].keep);
        // Without visuals the drawn shapes also collide; one that has separate collision geometry
        // gets it as a hidden geom at its own position.
        if (drawn.empty() && records[k].makeCollision) {
            double p[3];
            records[k].collisionPosition(p);
            state->addHiddenGeomLocked(slot, records[k].makeCollision, p, records[k].rotation);
        }
        state->registerMesh(records[k].mesh);
        // With visuals, records is `drawn`, filled in the order of `visuals`, so k names the same
        // shape in both. ownColor then makes setColor() pass it over.
        if (!drawn.empty() && visuals[k].hasColor) {
            BodyState& b = state->bodyLocked(at);
            std::copy_n(visuals[k].color, 3, b.couleur);
            b.ownColor = true;
            b.dirty = true;
        }
    }
    if (!drawn.empty()) {
        // With visuals, the shapes given for collision were not added as records, so they are
        // attached here to the body's first slot. A separate collision geometry takes precedence
        // over the shape's own.
        for (const ShapeDescription& s : shapes) {
            if (s.makeCollision) {
                double p[3];
                s.collisionPosition(p);
                state->addHiddenGeomLocked(slot, s.makeCollision, p, s.rotation);
            } else {
                state->addHiddenGeomLocked(slot, s.makeGeom, s.position, s.rotation);
            }
            state->keepLocked(slot, s.keep);
        }
    }
    state->changedLocked();
}

}  // namespace quorel
