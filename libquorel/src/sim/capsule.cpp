/*
 * Builds a solid capsule body along its z axis, with one radius and length for record, mass and
 * geometry.
 */
#include <quorel/capsule.h>

#include "sim/mass.h"
#include "sim/positive.h"

namespace quorel {

Capsule::Capsule(World& univers, double rayon, double longueur, double masse) : Body(univers) {
    RecordShape shape;
    shape.type = TYPE_CAPSULE;
    const double r = shape.param[0] = positiveOrOne(rayon, "Capsule radius", error_);
    const double l = shape.param[1] = positiveOrOne(longueur, "Capsule length", error_);
    // The length leaves out the round caps: radius 0.5 and length 2 reach 1.5 from the centre.
    shape.radius = r + 0.5 * l;
    dMass m;
    dMassSetCapsuleTotal(&m, positiveOrOne(masse, "Capsule mass", error_), 3, r, l);
    create(shape, m, [r, l](dSpaceID space) { return dCreateCapsule(space, r, l); });
}

}  // namespace quorel
