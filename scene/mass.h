// Mass properties of shapes of uniform density, for links that give a mass
// but no inertia.
#pragma once

#include <vector>

#include "scene.h"

namespace scene {

struct MassProperties {
    double mass = 0;
    double centre[3] = {0, 0, 0};
    double inertia[6] = {0, 0, 0, 0, 0, 0};  // about centre: xx yy zz xy xz yz
};

// Volume of a shape of valid sizes.
double shapeVolume(const Shape& shape);

// The mass properties of `shapes` (poses in one common frame) filled with
// one density so that their total mass is `mass`, in that frame. The
// formulas are ODE's (dMassSet*Total), so a single shape at the origin gets
// to the bit the mass ODE would give it. Shapes must have valid sizes.
MassProperties massOfShapes(const std::vector<Shape>& shapes, double mass);

// Whether an inertia tensor (xx yy zz xy xz yz) with a positive mass is one
// a rigid body can have: finite, positive definite, and each principal
// moment no larger than the sum of the other two.
bool inertiaIsPhysical(const double inertia[6]);

// The smallest principal moment of a symmetric inertia tensor (xx yy zz xy
// xz yz): the least the body's inertia about any axis through its centre.
double smallestMoment(const double inertia[6]);

}  // namespace scene
