// Masses and shapes handed to the library, checked and turned into ODE's.
#pragma once

#include <ode/ode.h>
#include <quorel/records.h>
#include <quorel/shape.h>

#include <functional>
#include <memory>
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
// A mesh shape also names its mesh, for the world's registry, and holds
// what its geometry points into (a hull, triangle-mesh data), to be kept
// until the geometry is destroyed.
struct ShapeDescription : RecordShape {
    double position[3] = {0, 0, 0};
    double rotation[4] = {1, 0, 0, 0};
    std::function<dGeomID(dSpaceID)> makeGeom;
    std::shared_ptr<const meshes::Mesh> mesh;
    std::shared_ptr<const void> keep;
    // A hull whose centre is not the shape's origin collides as a geometry
    // of its own, centred on it (ODE's convex colliders take the geometry's
    // position for a point inside it), at collisionOffset in the shape's
    // frame; makeGeom then makes the record's, which collides with nothing.
    std::function<dGeomID(dSpaceID)> makeCollision;
    double collisionOffset[3] = {0, 0, 0};

    // Where the colliding geometry is, in the frame the shape is placed in.
    void collisionPosition(double out[3]) const;
};

// What a shape is made for: to collide as part of a moving body, to
// collide as part of the scenery, or to be drawn only (its geometry then
// collides with nothing: ODE's category and collide bits are zero, so that
// no pair with it is ever tested).
enum class ShapeUse { Moving, Fixed, Drawn };
ShapeDescription describeShape(const Shape& shape, const char* what, std::string& error,
                               ShapeUse use = ShapeUse::Moving);

// The mass of a solid sphere of radius r and total mass m, for bodies whose
// inertia cannot be taken as given.
dMass sphereMass(double m, double r);

}  // namespace quorel
