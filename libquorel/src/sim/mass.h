// Masses and shapes handed to the library, checked and turned into ODE's.
#pragma once

#include <ode/ode.h>
#include <quorel/forme.h>

#include <functional>

// ODE's mass of total mass `masse` and inertia `i` about the centre.
// Returns false unless the mass is finite and positive and the tensor
// finite and one ODE takes (dMassCheck: positive definite).
bool massFrom(double masse, const Inertie& i, dMass& out);

// What the library makes of a Forme: its record's type and params, the
// radius of a sphere about its centre that holds it, the geometry to build,
// and its pose, each checked as forme.h says (traced at level 1 with `what`
// when taken otherwise).
struct ShapeDescription {
    std::uint8_t type = TYPE_BOITE;
    double param[6] = {0, 0, 0, 0, 0, 0};
    double radius = 0;
    double position[3] = {0, 0, 0};
    double rotation[4] = {1, 0, 0, 0};
    std::function<dGeomID(dSpaceID)> makeGeom;
};
ShapeDescription describeShape(const Forme& forme, const char* what);

// The mass of a solid sphere of radius r and total mass m, for bodies whose
// inertia cannot be taken as given.
dMass sphereMass(double m, double r);
