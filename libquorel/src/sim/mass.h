// Masses and shapes handed to the library, checked and turned into ODE's.
#pragma once

#include <ode/ode.h>
#include <quorel/records.h>
#include <quorel/shape.h>

#include <functional>
#include <string>

namespace quorel {

// ODE's mass of total mass `masse` and inertia `i` about the centre.
// Returns false unless the mass is finite and positive and the tensor
// finite and one ODE takes (dMassCheck: positive definite).
bool massFrom(double masse, const Inertia& i, dMass& out);

// What a record says of a body's shape: its type code, its param entries
// and the radius of its bounding sphere.
struct RecordShape {
    std::uint8_t type = TYPE_BOITE;
    double param[6] = {0, 0, 0, 0, 0, 0};
    double radius = 0;
};

// What the library makes of a Shape: its record, the geometry to build, and
// its pose, each checked as shape.h says (what was taken otherwise is added
// to `error` with `what`, as reportProblem() does).
struct ShapeDescription : RecordShape {
    double position[3] = {0, 0, 0};
    double rotation[4] = {1, 0, 0, 0};
    std::function<dGeomID(dSpaceID)> makeGeom;
};
ShapeDescription describeShape(const Shape& shape, const char* what, std::string& error);

// The mass of a solid sphere of radius r and total mass m, for bodies whose
// inertia cannot be taken as given.
dMass sphereMass(double m, double r);

}  // namespace quorel
