/*
 * Makes a sphere whose record, bounding radius, mass and geometry all take the one radius
 * positiveOrOne() returns, so they agree.
 */
#include <quorel/sphere.h>

#include "sim/positive.h"

Sphere::Sphere(Univers& univers, float rayon, float masse) : GD_Objet(univers) {
    Shape shape;
    shape.type = TYPE_SPHERE;
    shape.param[0] = shape.radius = positiveOrOne(rayon, "Sphere radius");
    dMass m;
    dMassSetSphereTotal(&m, positiveOrOne(masse, "Sphere mass"), shape.radius);
    create(shape, m, [&shape](dSpaceID space) { return dCreateSphere(space, shape.radius); });
}
