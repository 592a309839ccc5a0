/*
 * Builds a box body from checked edges and mass, then hands its shape, mass and geom maker to
 * create().
 */
#include <quorel/boite.h>

#include <cmath>

#include "sim/positive.h"

Boite::Boite(Univers& univers, float lx, float ly, float lz, float masse) : GD_Objet(univers) {
    Shape shape;
    shape.type = TYPE_BOITE;
    double* e = shape.param;
    e[0] = positiveOrOne(lx, "Boite edge");
    e[1] = positiveOrOne(ly, "Boite edge");
    e[2] = positiveOrOne(lz, "Boite edge");
    // Half the diagonal: edges 2, 3 and 6 give 0.5 * 7 = 3.5.
    shape.radius = 0.5 * std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    dMass m;
    dMassSetBoxTotal(&m, positiveOrOne(masse, "Boite mass"), e[0], e[1], e[2]);
    // e points into the local shape, so the lambda must not outlive this constructor.
    create(shape, m, [e](dSpaceID space) { return dCreateBox(space, e[0], e[1], e[2]); });
}
