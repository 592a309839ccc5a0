// The shapes of bodies made of several (CompoundBody) and of fixed shapes
// (StaticShape), and a body's inertia.
#pragma once

#include <cstdint>
#include <memory>

namespace quorel {

namespace meshes {
struct Mesh;  // a triangle mesh, in metres (the mesh library's meshes/mesh.h)
}

// The kinds of solid shape, by the type codes of their wire records.
enum class ShapeType : std::uint8_t {
    Box = 1,       // TYPE_BOITE
    Sphere = 2,    // TYPE_SPHERE
    Cylinder = 5,  // TYPE_CYLINDRE
    Capsule = 6,   // TYPE_CAPSULE
    Mesh = 20,     // TYPE_MESH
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
    // cylindrical part: its half spheres add a radius at each end); a
    // mesh's scale on its own x, y and z. A size the shape uses that is not
    // finite and positive is taken as 1 (reported by the body or shape made).
    double dimensions[3] = {1, 1, 1};
    // Where the shape's centre is, in metres: in the body's frame (whose
    // origin is the body's centre of mass) for a CompoundBody, in the world for a
    // StaticShape. Not finite: taken as the origin (reported by the body or shape made).
    double position[3] = {0, 0, 0};
    // How the shape is turned in that frame: a quaternion w, x, y, z, taken
    // as q / |q|; not finite or zero: the identity (reported by the body or shape made).
    double rotation[4] = {1, 0, 0, 0};
    // A mesh shape's triangles, in its own frame before the scale; shared,
    // never changed once given. The world keeps the meshes it serves, by
    // their content id (Mesh::id). A mesh shape without one is taken as a
    // box of edge 1 (reported). Unused by the other kinds.
    //
    // How a mesh collides: as an ODE triangle mesh when it is part of the
    // scenery (StaticShape), as the convex hull of its scaled vertices when
    // it is a moving body's. ODE's triangle mesh against another triangle
    // mesh, or a moving triangle mesh against boxes and the ground, gives
    // few, changing contacts that let a resting body sink in and jitter (its
    // colliders test triangles one by one, with no volume inside), whereas a
    // hull is a solid that ODE's convex colliders rest stably on a plane, a
    // box or a triangle mesh. A mesh whose vertices span no volume (flat)
    // collides, when moving, as its bounding box (reported).
    std::shared_ptr<const meshes::Mesh> mesh;
};

// A shape that is drawn and collides with nothing: a body's or the
// scenery's visual geometry, at its own pose (in the body's frame for a
// body, in the world for the scenery) and in its own colour when it has
// one (else the body's, or the ground's).
struct VisualShape {
    Shape shape;                        // what is drawn, at its pose
    bool hasColor = false;              // whether color applies
    std::uint8_t color[3] = {0, 0, 0};  // red, green, blue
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
