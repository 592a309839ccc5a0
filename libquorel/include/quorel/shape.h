// The shapes of bodies made of several (CompoundBody) and of fixed shapes
// (StaticShape), and a body's inertia.
#pragma once

#include <cstdint>

namespace quorel {

// The kinds of solid shape, by the type codes of their wire records.
enum class ShapeType : std::uint8_t {
    Box = 1,       // TYPE_BOITE
    Sphere = 2,    // TYPE_SPHERE
    Cylinder = 5,  // TYPE_CYLINDRE
    Capsule = 6,   // TYPE_CAPSULE
};

// One shape: its kind, its sizes and its pose. The library's bodies and
// fixed shapes are made from it, and the scene loader describes a file's
// geometry with it.
struct Shape {
    // Its kind; a value that is none of ShapeType's is taken as a box (the
    // body or fixed shape made from it then reports it, see ok()).
    ShapeType type = ShapeType::Box;
    // Sizes in metres: a box's full edges along its own x, y and z; a
    // sphere's radius in [0]; a cylinder's or a capsule's radius in [0] and
    // its length along its own z in [1] (for a capsule, the length of its
    // cylindrical part: its half spheres add a radius at each end). A size
    // the shape uses that is not finite and positive is taken as 1 (reported by the body or shape made).
    double dimensions[3] = {1, 1, 1};
    // Where the shape's centre is, in metres: in the body's frame (whose
    // origin is the body's centre of mass) for a CompoundBody, in the world for a
    // StaticShape. Not finite: taken as the origin (reported by the body or shape made).
    double position[3] = {0, 0, 0};
    // How the shape is turned in that frame: a quaternion w, x, y, z, taken
    // as q / |q|; not finite or zero: the identity (reported by the body or shape made).
    double rotation[4] = {1, 0, 0, 0};
};

// An inertia tensor about a body's centre of mass, in the body's own axes,
// in kilogram square metres: the diagonal entries xx, yy, zz (the moments
// about the axes) and the entries off it, xy, xz, yz (the tensor's entries,
// that is minus the products of inertia).
struct Inertia {
    // The moment about the body's x axis.
    double xx = 0;
    // The moment about its y axis.
    double yy = 0;
    // The moment about its z axis.
    double zz = 0;
    // The tensor's entry (x, y).
    double xy = 0;
    // Its entry (x, z).
    double xz = 0;
    // Its entry (y, z).
    double yz = 0;
};

}  // namespace quorel
