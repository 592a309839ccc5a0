// What ODE takes for a mesh: its convex hull as dCreateConvex() reads it,
// and its triangles as triangle-mesh data ready for collisions.
#pragma once

#include <ode/ode.h>
#include <quorel/status.h>

#include <vector>

#include "mesh.h"

namespace quorel::meshes {

// A convex hull in dCreateConvex()'s layout. The geom that ODE makes of it
// points into these arrays: keep the hull alive, unmoved, while it exists.
struct ConvexHull {
    std::vector<dReal> planes;  // a, b, c, d per face: a*x + b*y + c*z = d, (a, b, c) a unit outward normal
    std::vector<dReal> points;  // x, y, z per hull vertex
    std::vector<unsigned int> polygons;  // per face: its vertex count, then that many indices into points,
                                         // counter-clockwise seen from outside

    unsigned int planeCount() const { return static_cast<unsigned int>(planes.size() / 4); }
    unsigned int pointCount() const { return static_cast<unsigned int>(points.size() / 3); }
};

// The convex hull of the mesh's vertices, computed by Qhull (coplanar
// facets merged into one face). Fails, naming the reason, for fewer than
// four vertices or vertices that span no volume (a flat or straight mesh);
// `out` is then left untouched.
Status convexHull(const Mesh& mesh, ConvexHull& out);

// ODE triangle-mesh data of a mesh: its own copy of the vertices and
// indices, built with dGeomTriMeshDataBuildDouble() and preprocessed with
// face angles and concave edges (dGeomTriMeshDataPreprocess2()), which
// ODE's convex-against-trimesh collider needs. ODE must be initialised
// (dInitODE2()) first. Destroy geoms made of it before it.
class TriMeshData {
  public:
    TriMeshData() = default;
    ~TriMeshData();
    TriMeshData(const TriMeshData&) = delete;
    TriMeshData& operator=(const TriMeshData&) = delete;
    TriMeshData(TriMeshData&& other) noexcept;
    TriMeshData& operator=(TriMeshData&& other) noexcept;

    // Builds the data of `mesh`, replacing any held. Fails for a mesh
    // without triangles or larger than ODE's int counts.
    Status build(const Mesh& mesh);

    // The data for dCreateTriMesh(); null until built.
    dTriMeshDataID id() const { return data_; }

  private:
    void release();
    std::vector<double> vertices_;
    std::vector<dTriIndex> indices_;
    dTriMeshDataID data_ = nullptr;
};

}  // namespace quorel::meshes
