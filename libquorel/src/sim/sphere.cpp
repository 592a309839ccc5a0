/*
 * Makes a sphere whose record, collision geom and mass all use the one radius returned by
 * positiveOrOne, so that what is drawn and what collides agree.
 */
#include <quorel/sphere.h>

#include "sim/mass.h"
#include "sim/positive.h"

namespace quorel {

Sphere::Sphere(World& univers, double rayon, double masse) : Body(univers) {
    RecordShape shape;
    shape.type = TYPE_SPHERE;
    shape.param[0] = shape.radius = positiveOrOne(rayon, "Sphere radius", error_);
    dMass m;
    dMassSetSphereTotal(&m, positiveOrOne(masse, "Sphere mass", error_), shape.radius);
    create(shape, m, [&shape](dSpaceID space) { return dCreateSphere(space, shape.radius); });
}

}  // namespace quorel
