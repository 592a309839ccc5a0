/*
 * Makes a sphere body, setting rayon_ first because the mass, the collision geometry and the
 * record all take the radius from it.
 */
#include "sphere.h"

#include "positive.h"

Sphere::Sphere(Univers& univers, float rayon, float masse) : GD_Objet(univers) {
    rayon_ = positiveOrOne(rayon, "Sphere radius");
    dMass m;
    dMassSetSphereTotal(&m, positiveOrOne(masse, "Sphere mass"), rayon_);
    create(m, [this](dSpaceID space) { return dCreateSphere(space, rayon_); });
}

void Sphere::describe(element_s& e) const {
    e.type = TYPE_SPHERE;
    e.param[0] = rayon_;
}
