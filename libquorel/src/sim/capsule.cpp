/*
 * Builds a capsule body from checked sizes and mass, then hands its shape, mass and geom maker to
 * create().
 */
#include <quorel/capsule.h>

#include "sim/positive.h"

Capsule::Capsule(Univers& univers, double rayon, double longueur, double masse) : GD_Objet(univers) {
    Shape shape;
    shape.type = TYPE_CAPSULE;
    const double r = shape.param[0] = positiveOrOne(rayon, "Capsule radius");
    const double l = shape.param[1] = positiveOrOne(longueur, "Capsule length");
    // The length leaves out the round ends: radius 1 and length 4 reach 1 + 2 = 3 from the centre.
    shape.radius = r + 0.5 * l;
    dMass m;
    // Axis 3 is z, the one dCreateCapsule lays its geom along.
    dMassSetCapsuleTotal(&m, positiveOrOne(masse, "Capsule mass"), 3, r, l);
    create(shape, m, [r, l](dSpaceID space) { return dCreateCapsule(space, r, l); });
}
