// Small value types of the body API: vectors, rotations as quaternions and
// as matrices. Plain data, in double precision as the simulation is.
#pragma once

namespace quorel {

// A vector or a point: metres for positions, metres per second for linear
// velocities, radians per second for angular ones, newtons for forces,
// newton metres for torques, always in world coordinates.
struct Vec3 {
    double x = 0;  // along the world's x axis
    double y = 0;  // along y
    double z = 0;  // along z (up in the demo scenes, where gravity is -z)
};

// A rotation as a unit quaternion w + x i + y j + z k: the rotation by angle
// a about the unit axis (ux, uy, uz) is w = cos(a/2), (x, y, z) = sin(a/2)
// (ux, uy, uz). The identity is (1, 0, 0, 0).
struct Quaternion {
    double w = 1;  // the real part, cos(a/2)
    double x = 0;  // the i part, sin(a/2) ux
    double y = 0;  // the j part, sin(a/2) uy
    double z = 0;  // the k part, sin(a/2) uz
};

// A rotation as a 3 x 3 matrix m[row][column], which takes a vector from the
// body's own frame to the world's: its columns are the body's axes in world
// coordinates. The identity by default.
struct Matrix3 {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // rows, each of three columns
};

}  // namespace quorel
