// The shapes of bodies made of several (Corps) and of fixed shapes
// (FormeFixe), and a body's inertia.
#pragma once

#include <quorel/records.h>

#include <cstdint>

// One shape: its kind, its sizes and its pose.
struct Forme {
    // TYPE_BOITE, TYPE_SPHERE, TYPE_CYLINDRE or TYPE_CAPSULE; another type
    // is taken as TYPE_BOITE (traced at level 1).
    std::uint8_t type = TYPE_BOITE;
    // Sizes in metres: a box's full edges along its own x, y and z; a
    // sphere's radius in [0]; a cylinder's or a capsule's radius in [0] and
    // its length along its own z in [1] (for a capsule, the length of its
    // cylindrical part: its half spheres add a radius at each end). A size
    // the shape uses that is not finite and positive is taken as 1 (traced
    // at level 1).
    double dimensions[3] = {1, 1, 1};
    // Where the shape's centre is, in metres: in the body's frame (whose
    // origin is the body's centre of mass) for a Corps, in the world for a
    // FormeFixe. Not finite: taken as the origin (traced at level 1).
    double position[3] = {0, 0, 0};
    // How the shape is turned in that frame: a quaternion w, x, y, z, taken
    // as q / |q|; not finite or zero: the identity (traced at level 1).
    double rotation[4] = {1, 0, 0, 0};
};

// An inertia tensor about a body's centre of mass, in the body's own axes,
// in kilogram square metres: the diagonal entries xx, yy, zz (the moments
// about the axes) and the entries off it, xy, xz, yz (the tensor's entries,
// that is minus the products of inertia).
struct Inertie {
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
