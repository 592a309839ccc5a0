/*
 * Builds a solid box body, using the same checked edges for the record, the mass and the ODE
 * geometry so that they agree.
 */
#include <quorel/box.h>

#include <cmath>

#include "sim/mass.h"
#include "sim/positive.h"

namespace quorel {

Box::Box(World& univers, double lx, double ly, double lz, double masse) : Body(univers) {
    RecordShape shape;
    shape.type = TYPE_BOITE;
    double* e = shape.param;
    e[0] = positiveOrOne(lx, "Box edge", error_);
    e[1] = positiveOrOne(ly, "Box edge", error_);
    e[2] = positiveOrOne(lz, "Box edge", error_);
    // Half the diagonal: edges 2, 3 and 6 give 0.5 * sqrt(49) = 3.5.
    shape.radius = 0.5 * std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    dMass m;
    dMassSetBoxTotal(&m, positiveOrOne(masse, "Box mass", error_), e[0], e[1], e[2]);
    // The lambda copies the pointer e, not the edges, so it is valid only while `shape` lives.
    create(shape, m, [e](dSpaceID space) { return dCreateBox(space, e[0], e[1], e[2]); });
}

}  // namespace quorel
