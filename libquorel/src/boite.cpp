/*
 * Makes a box whose three checked edges serve alike for its ODE mass, its collision geometry, its
 * bounding sphere and its description.
 */
#include "boite.h"

#include <cmath>

#include "positive.h"

Boite::Boite(Univers& univers, float lx, float ly, float lz, float masse) : GD_Objet(univers) {
    edges_[0] = positiveOrOne(lx, "Boite edge");
    edges_[1] = positiveOrOne(ly, "Boite edge");
    edges_[2] = positiveOrOne(lz, "Boite edge");
    dMass m;
    // Takes the total mass, not a density; edges are full lengths.
    dMassSetBoxTotal(&m, positiveOrOne(masse, "Boite mass"), edges_[0], edges_[1], edges_[2]);
    create(m, [this](dSpaceID space) { return dCreateBox(space, edges_[0], edges_[1], edges_[2]); });
}

double Boite::boundingRadius() const {
    // Half the space diagonal: edges 2, 3 and 6 give 3.5.
    return 0.5 * std::sqrt(edges_[0] * edges_[0] + edges_[1] * edges_[1] + edges_[2] * edges_[2]);
}

void Boite::describe(element_s& e) const {
    e.type = TYPE_BOITE;
    for (int k = 0; k < 3; ++k) e.param[k] = edges_[k];
}
