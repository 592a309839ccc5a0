/*
 * Makes a cylinder body in a world, with each size and the mass passing through positiveOrOne
 * first.
 */
#include <quorel/cylinder.h>

#include <cmath>

#include "sim/mass.h"
#include "sim/positive.h"

namespace quorel {

Cylinder::Cylinder(World& univers, double rayon, double longueur, double masse) : Body(univers) {
    RecordShape shape;
    shape.type = TYPE_CYLINDRE;
    const double r = shape.param[0] = positiveOrOne(rayon, "Cylinder radius", error_);
    const double l = shape.param[1] = positiveOrOne(longueur, "Cylinder length", error_);
    // Half the diagonal, which reaches the rims: r = 3 and l = 8 give 5.
    shape.radius = std::sqrt(r * r + 0.25 * l * l);
    dMass m;
    // Direction 3 is z, the axis dCreateCylinder builds along.
    dMassSetCylinderTotal(&m, positiveOrOne(masse, "Cylinder mass", error_), 3, r, l);
    create(shape, m, [r, l](dSpaceID space) { return dCreateCylinder(space, r, l); });
}

}  // namespace quorel
