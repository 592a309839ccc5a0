/*
 * Makes a body of a single cylinder, with 1 in place of an unusable size or mass.
 */
#include <quorel/cylindre.h>

#include <cmath>

#include "sim/positive.h"

Cylindre::Cylindre(Univers& univers, double rayon, double longueur, double masse) : GD_Objet(univers) {
    Shape shape;
    shape.type = TYPE_CYLINDRE;
    const double r = shape.param[0] = positiveOrOne(rayon, "Cylindre radius");
    const double l = shape.param[1] = positiveOrOne(longueur, "Cylindre length");
    // From the centre to a rim: r = 3 and l = 8 give sqrt(9 + 16) = 5.
    shape.radius = std::sqrt(r * r + 0.25 * l * l);
    dMass m;
    // Direction 3 is the z axis, along which ODE's cylinder geometry lies.
    dMassSetCylinderTotal(&m, positiveOrOne(masse, "Cylindre mass"), 3, r, l);
    create(shape, m, [r, l](dSpaceID space) { return dCreateCylinder(space, r, l); });
}
