/*
 * Turns a caller's mass, inertia and shape into what ODE needs, replacing unusable shape values
 * and adding a message to `error` instead of failing. describeShape() fills the record values and
 * bounding radius by type, handing meshes to describeMesh(), then checks the pose. No shape
 * geometry is created here: the description carries closures that build it later in a given
 * dSpaceID. Closures for hulls and triangle meshes point into data owned by `keep`, which must
 * therefore outlive the geometry.
 */
#include "sim/mass.h"

#include <quorel/mesh_records.h>

#include <algorithm>
#include <cmath>

#include "hull.h"
#include "mesh.h"
#include "sim/positive.h"
#include "trace/trace.h"

namespace quorel {

// The finite checks come first, so ODE never sees a NaN or infinity. `out` is untouched when they
// or the mass check fail, but already overwritten when dMassCheck() refuses the tensor, as with a
// diagonal of 1, 1, -1; use it only after a true result.
bool massFrom(double masse, const Inertia& i, dMass& out) {
    const double all[7] = {masse, i.xx, i.yy, i.zz, i.xy, i.xz, i.yz};
    for (double v : all)
        if (!std::isfinite(v)) return false;
    if (!(masse > 0)) return false;
    dMassSetParameters(&out, masse, 0, 0, 0, i.xx, i.yy, i.zz, i.xy, i.xz, i.yz);
    return dMassCheck(&out) != 0;
}

// describeShape() casts a ShapeType straight to a type code and switches on it, so a mismatch here
// would build the wrong geometry.
static_assert(static_cast<std::uint8_t>(ShapeType::Box) == TYPE_BOITE &&
                  static_cast<std::uint8_t>(ShapeType::Sphere) == TYPE_SPHERE &&
                  static_cast<std::uint8_t>(ShapeType::Cylinder) == TYPE_CYLINDRE &&
                  static_cast<std::uint8_t>(ShapeType::Capsule) == TYPE_CAPSULE,
              "a ShapeType is its record's type code");

namespace {

// The mesh's vertices scaled by `scale`, with its triangles (their winding
// reversed when the scale mirrors, so that they still face out).
meshes::Mesh scaledMesh(const meshes::Mesh& mesh, const double scale[3]) {
    meshes::Mesh out;
    out.vertices = mesh.vertices;
    for (std::size_t i = 0; i < out.vertices.size(); ++i) out.vertices[i] *= scale[i % 3];
    out.triangles = mesh.triangles;
    // Swapping two corners of a triangle reverses its winding. Only a negative product needs it:
    // mirroring along two axes amounts to a half turn and leaves the faces outward.
    if (scale[0] * scale[1] * scale[2] < 0)
        for (std::size_t t = 0; t + 2 < out.triangles.size(); t += 3)
            std::swap(out.triangles[t + 1], out.triangles[t + 2]);
    // The bounding box fallback in describeMesh() reads boxMin and boxMax of this scaled copy.
    meshes::computeBounds(out);
    return out;
}

// A geometry that collides with nothing: only its pose is read (for its
// record and its bounding sphere).
std::function<dGeomID(dSpaceID)> drawnOnly(double radius) {
    // The floor keeps the sphere's radius above zero, for instance for a mesh with no vertices,
    // whose radius is 0.
    const double r = std::max(radius, 1e-6);
    return [r](dSpaceID space) {
        dGeomID g = dCreateSphere(space, r);
        dGeomSetCategoryBits(g, 0);
        dGeomSetCollideBits(g, 0);
        return g;
    };
}

// Makes `hull` the shape's collision geometry, moved to be centred on the
// mean of its points when that is not the shape's origin (see
// ShapeDescription::makeCollision).
void useHull(const std::shared_ptr<meshes::ConvexHull>& hull, ShapeDescription& s) {
    double c[3] = {0, 0, 0};
    const unsigned n = hull->pointCount();
    for (unsigned i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) c[k] += hull->points[3 * i + k] / n;
    const bool centred = std::fabs(c[0]) + std::fabs(c[1]) + std::fabs(c[2]) < 1e-9;
    if (!centred) {
        for (unsigned i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) hull->points[3 * i + k] -= c[k];
        // Moving the points by -c changes each plane's distance by -n·c, its normal staying the
        // same. With a mean of (0, 0, 2), the plane z = 3 becomes z = 1, and collisionOffset (0,
        // 0, 2) puts the hull back in place.
        for (unsigned f = 0; f < hull->planeCount(); ++f) {
            dReal* p = &hull->planes[4 * f];
            p[3] -= p[0] * c[0] + p[1] * c[1] + p[2] * c[2];
        }
    }
    // ODE keeps pointers to the hull's arrays rather than copies, and the closure below holds only
    // a raw pointer, so this share is what keeps them alive.
    s.keep = hull;
    const meshes::ConvexHull* h = hull.get();
    auto make = [h](dSpaceID space) {
        return dCreateConvex(space, const_cast<dReal*>(h->planes.data()), h->planeCount(),
                             const_cast<dReal*>(h->points.data()), h->pointCount(),
                             const_cast<unsigned int*>(h->polygons.data()));
    };
    if (centred) {
        s.makeGeom = make;
        return;
    }
    s.makeCollision = make;
    for (int k = 0; k < 3; ++k) s.collisionOffset[k] = c[k];
    // Needs s.radius already set, which describeMesh() does before it calls here.
    s.makeGeom = drawnOnly(s.radius);
}

// A mesh shape: its record (scale in param[0..2], the id's bits in
// param[3]), its bounding radius about its origin, and its geometry for
// `use` (see shape.h).
void describeMesh(const Shape& f, const char* what, std::string& error, ShapeUse use, ShapeDescription& s) {
    double scale[3];
    for (int k = 0; k < 3; ++k) scale[k] = positiveOrOne(f.dimensions[k], what, error);
    const meshes::Mesh& mesh = *f.mesh;
    element_s e{};
    setMeshParams(e, mesh.id, scale);
    std::copy_n(e.param, 6, s.param);
    s.mesh = f.mesh;
    double r2 = 0;
    // The farthest scaled vertex from the shape's origin, not from the mesh's centre, sets the
    // radius: a vertex at (1, 2, 2) with scale 1 gives 3.
    for (std::size_t i = 0; i + 2 < mesh.vertices.size(); i += 3) {
        double d = 0;
        for (int k = 0; k < 3; ++k) d += mesh.vertices[i + k] * scale[k] * mesh.vertices[i + k] * scale[k];
        r2 = std::max(r2, d);
    }
    s.radius = std::sqrt(r2);
    if (use == ShapeUse::Drawn) return;  // made by the caller
    const meshes::Mesh scaled = scaledMesh(mesh, scale);
    // Scenery collides with its actual triangles, hollows included; a moving body gets the convex
    // hull. If either cannot be built, control falls through to the box below.
    if (use == ShapeUse::Fixed) {
        auto data = std::make_shared<meshes::TriMeshData>();
        const Status built = data->build(scaled);
        if (built.ok()) {
            s.keep = data;
            const dTriMeshDataID id = data->id();
            s.makeGeom = [id](dSpaceID space) {
                return dCreateTriMesh(space, id, nullptr, nullptr, nullptr);
            };
            return;
        }
        reportProblem(error, formatted("%s: %s", what, built.message().c_str()));
    } else {
        auto hull = std::make_shared<meshes::ConvexHull>();
        const Status made = meshes::convexHull(scaled, *hull);
        if (made.ok()) {
            useHull(hull, s);
            return;
        }
        reportProblem(error,
                      formatted("%s: %s; it collides as its bounding box", what, made.message().c_str()));
    }
    // The convex hull of the corners of a box around the vertices (at
    // least a micrometre thick).
    meshes::Mesh corners;
    // Bit k of c picks the high or low side along axis k: c = 5 (binary 101) is high x, low y,
    // high z. The minimum half thickness gives a flat mesh eight distinct corners, so that a hull
    // with volume can be made.
    for (int c = 0; c < 8; ++c) {
        for (int k = 0; k < 3; ++k) {
            const double middle = 0.5 * (scaled.boxMax[k] + scaled.boxMin[k]);
            const double half = std::max(0.5 * (scaled.boxMax[k] - scaled.boxMin[k]), 5e-7);
            corners.vertices.push_back((c >> k & 1) ? middle + half : middle - half);
        }
    }
    auto hull = std::make_shared<meshes::ConvexHull>();
    if (!meshes::convexHull(corners, *hull).ok()) {  // cannot be: eight corners of a box
        s.makeGeom = [](dSpaceID space) { return dCreateSphere(space, 1e-6); };
        return;
    }
    useHull(hull, s);
}

}  // namespace

ShapeDescription describeShape(const Shape& f, const char* what, std::string& error, ShapeUse use) {
    ShapeDescription s;
    s.type = static_cast<std::uint8_t>(f.type);
    // The substitute box keeps the pose, which the recursive call checks. The recursion goes one
    // level deep, since the type is now Box.
    if (s.type == TYPE_MESH && !f.mesh) {
        reportProblem(error, formatted("%s: a mesh shape without a mesh; taken as a box of edge 1", what));
        s.type = TYPE_BOITE;
        Shape box = f;
        box.type = ShapeType::Box;
        for (double& d : box.dimensions) d = 1;
        box.mesh.reset();
        ShapeDescription b = describeShape(box, what, error, use);
        return b;
    }
    if (s.type != TYPE_BOITE && s.type != TYPE_SPHERE && s.type != TYPE_CYLINDRE && s.type != TYPE_CAPSULE &&
        s.type != TYPE_MESH) {
        reportProblem(error, formatted("%s: shape type %u is not a solid's; taken as a box", what,
                                       static_cast<unsigned>(f.type)));
        s.type = TYPE_BOITE;
    }
    double* p = s.param;
    switch (s.type) {
        case TYPE_MESH:
            describeMesh(f, what, error, use, s);
            break;
        case TYPE_BOITE: {
            for (int k = 0; k < 3; ++k) p[k] = positiveOrOne(f.dimensions[k], what, error);
            // Half the diagonal: edges 2, 3 and 6 give 3.5.
            s.radius = 0.5 * std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            // Copied so that the closure holds the sizes themselves and not a pointer into `s`,
            // which is returned.
            const double x = p[0], y = p[1], z = p[2];
            s.makeGeom = [x, y, z](dSpaceID space) { return dCreateBox(space, x, y, z); };
            break;
        }
        case TYPE_SPHERE: {
            const double r = p[0] = s.radius = positiveOrOne(f.dimensions[0], what, error);
            s.makeGeom = [r](dSpaceID space) { return dCreateSphere(space, r); };
            break;
        }
        default: {
            const double r = p[0] = positiveOrOne(f.dimensions[0], what, error);
            const double l = p[1] = positiveOrOne(f.dimensions[1], what, error);
            if (s.type == TYPE_CYLINDRE) {
                // The distance from the centre to the rim: r = 3 and l = 8 give 5.
                s.radius = std::sqrt(r * r + 0.25 * l * l);
                s.makeGeom = [r, l](dSpaceID space) { return dCreateCylinder(space, r, l); };
            } else {
                // The length excludes the two round caps: r = 1 and l = 4 give 3.
                s.radius = r + 0.5 * l;
                s.makeGeom = [r, l](dSpaceID space) { return dCreateCapsule(space, r, l); };
            }
            break;
        }
    }
    // One bad coordinate discards all three, leaving the default of zero.
    if (std::isfinite(f.position[0]) && std::isfinite(f.position[1]) && std::isfinite(f.position[2])) {
        for (int k = 0; k < 3; ++k) s.position[k] = f.position[k];
    } else {
        reportProblem(error, formatted("%s: position is not finite; taken as the origin", what));
    }
    const double* q = f.rotation;
    // A NaN in one component, or squares that overflow, make the length non-finite, so this one
    // test covers all four. (0, 3, 0, 4) has length 5 and becomes (0, 0.6, 0, 0.8).
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (std::isfinite(length) && length > 0) {
        // A unit quaternion is kept as given, so that (1, 0, 0, 0) stays the
        // identity to the bit.
        for (int k = 0; k < 4; ++k) s.rotation[k] = length == 1 ? q[k] : q[k] / length;
    } else {
        reportProblem(error, formatted("%s: rotation is not finite or is zero; taken as the identity", what));
    }
    // Comes last because it replaces the solid geometry set above while using the radius found
    // there. The plain sphere points into no hull or mesh data, so `keep` can be dropped.
    if (use == ShapeUse::Drawn) {
        s.makeGeom = drawnOnly(s.radius);
        s.makeCollision = nullptr;
        s.keep.reset();
    }
    return s;
}

// Rotates the offset into the outer frame and adds the position: a quarter turn about z at (1, 0,
// 0) takes the offset (2, 0, 0) to (1, 2, 0). Relies on the unit quaternion describeShape()
// leaves. ODE pads matrix rows to four numbers, hence the stride of 4.
void ShapeDescription::collisionPosition(double out[3]) const {
    const dQuaternion q = {rotation[0], rotation[1], rotation[2], rotation[3]};
    dMatrix3 r;
    dQtoR(q, r);
    for (int i = 0; i < 3; ++i)
        out[i] = position[i] + r[4 * i] * collisionOffset[0] + r[4 * i + 1] * collisionOffset[1] +
                 r[4 * i + 2] * collisionOffset[2];
}

// Takes the total mass, not a density; the inertia is 0.4·m·r² about each axis, so m = 5 and r = 1
// give 2.
dMass sphereMass(double m, double r) {
    dMass out;
    dMassSetSphereTotal(&out, m, r);
    return out;
}

}  // namespace quorel
