/*
 * Turns a Mesh into the two shapes ODE collides with. convexHull() runs Qhull over the vertices
 * and rewrites its facets as ODE's planes, points and polygons, ordering each face's corners
 * itself. TriMeshData copies the mesh and owns the ODE object that points into those copies, so
 * its methods destroy that object before they replace the arrays. Both report trouble through
 * Status, and convexHull() hands over its result only when it is complete.
 */
#include "hull.h"

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace quorel::meshes {

namespace {

// Qhull's messages go to a memory stream, and the first line of them into
// a failure's message.
struct ErrorStream {
    // text and size must be declared before file: open_memstream() keeps their addresses, and
    // initialising them after it would overwrite what it stored there.
    char* text = nullptr;
    std::size_t size = 0;
    FILE* file = open_memstream(&text, &size);
    ~ErrorStream() {
        // Closing comes first, since it may still update text; the buffer is the caller's to free
        // afterwards.
        if (file) std::fclose(file);
        std::free(text);
    }
    std::string firstLine() {
        if (!file) return "";
        // text and size are only up to date after a flush or a close.
        std::fflush(file);
        std::string s(text ? text : "", size);
        const std::size_t nl = s.find('\n');
        return nl == std::string::npos ? s : s.substr(0, nl);
    }
};

}  // namespace

Status convexHull(const Mesh& mesh, ConvexHull& out) {
    const std::size_t n = mesh.vertexCount();
    if (n < 4) return Status::failure("convex hull: " + std::to_string(n) + " vertices, fewer than four");
    if (n > static_cast<std::size_t>(INT_MAX)) return Status::failure("convex hull: too many vertices");
    // Qhull works on this array in place (False: it does not own it), and its vertices point into
    // it. It has to stay put until Qhull is freed, also because qh_pointid() finds a vertex's
    // number from its address.
    std::vector<coordT> points(mesh.vertices.begin(), mesh.vertices.end());
    ErrorStream errors;
    qhT qhStorage;
    qhT* qh = &qhStorage;
    qh_zero(qh, errors.file);
    char command[] = "qhull";
    const int exitCode =
        qh_new_qhull(qh, 3, static_cast<int>(n), points.data(), False, command, nullptr, errors.file);
    ConvexHull hull;
    std::string failure;
    if (exitCode != 0) {
        const std::string why = errors.firstLine();
        failure =
            "convex hull: the vertices span no volume" + (why.empty() ? std::string() : " (" + why + ")");
    } else {
        // Hull vertices numbered in the order Qhull lists them.
        std::vector<int> index(n, -1);
        // The FORALL and FOREACH macros use variables of fixed names, among them `qh`, `vertex`,
        // `facet` and `vertexp`. index[] maps a mesh vertex to its hull number and stays -1 for
        // vertices not on the hull: if mesh vertex 7 is listed third, points holds 6 values and
        // index[7] becomes 2.
        vertexT* vertex;
        FORALLvertices {
            const int p = qh_pointid(qh, vertex->point);
            if (p < 0 || static_cast<std::size_t>(p) >= n) continue;
            index[static_cast<std::size_t>(p)] = static_cast<int>(hull.points.size() / 3);
            for (int k = 0; k < 3; ++k) hull.points.push_back(static_cast<dReal>(vertex->point[k]));
        }
        // Qhull writes a plane as normal * x + offset = 0, while the hull keeps normal * x = d,
        // hence the changed sign below: an offset of -2 is stored as d = 2.
        facetT* facet;
        FORALLfacets {
            const double* normal = facet->normal;
            // Order the face's vertices by angle around their centre, in
            // the plane, counter-clockwise about the outward normal.
            std::vector<std::pair<double, unsigned int>> ring;
            double centre[3] = {0, 0, 0};
            std::vector<const double*> pts;
            vertexT** vertexp;
            FOREACHvertex_(facet->vertices) {
                const int p = qh_pointid(qh, vertex->point);
                if (p < 0 || static_cast<std::size_t>(p) >= n || index[static_cast<std::size_t>(p)] < 0)
                    continue;
                // pts and ring run in step until the sort, so the angles have to be filled in
                // before it; the 0.0 is a placeholder.
                pts.push_back(vertex->point);
                ring.emplace_back(0.0, static_cast<unsigned int>(index[static_cast<std::size_t>(p)]));
                for (int k = 0; k < 3; ++k) centre[k] += vertex->point[k];
            }
            if (ring.size() < 3) continue;
            for (double& c : centre) c /= static_cast<double>(ring.size());
            // u: towards the first vertex; v = normal x u.
            double u[3], v[3];
            for (int k = 0; k < 3; ++k) u[k] = pts[0][k] - centre[k];
            v[0] = normal[1] * u[2] - normal[2] * u[1];
            v[1] = normal[2] * u[0] - normal[0] * u[2];
            v[2] = normal[0] * u[1] - normal[1] * u[0];
            for (std::size_t i = 0; i < ring.size(); ++i) {
                // u and v need no scaling to unit length, as they are equally long and atan2()
                // looks only at the ratio. For a square with normal +z and first corner (1, 1), u
                // = (1, 1, 0) and v = (-1, 1, 0); corner (-1, 1) gives du = 0, dv = 2, a quarter
                // turn counter-clockwise.
                double du = 0, dv = 0;
                for (int k = 0; k < 3; ++k) {
                    du += (pts[i][k] - centre[k]) * u[k];
                    dv += (pts[i][k] - centre[k]) * v[k];
                }
                ring[i].first = std::atan2(dv, du);
            }
            std::sort(ring.begin(), ring.end());
            for (int k = 0; k < 3; ++k) hull.planes.push_back(static_cast<dReal>(normal[k]));
            hull.planes.push_back(static_cast<dReal>(-facet->offset));
            hull.polygons.push_back(static_cast<unsigned int>(ring.size()));
            for (const auto& r : ring) hull.polygons.push_back(r.second);
        }
        // Four values a plane, so 16 is four faces, the fewest that can close a solid.
        if (hull.planes.size() < 16) failure = "convex hull: fewer than four faces";
    }
    // Reached on success and failure alike, which is why a failure is kept in a string until after
    // it. The long memory goes first, then the short memory along with Qhull's allocator.
    qh_freeqhull(qh, !qh_ALL);
    int curlong = 0, totlong = 0;
    qh_memfreeshort(qh, &curlong, &totlong);
    if (!failure.empty()) return Status::failure(failure);
    out = std::move(hull);
    return Status();
}

TriMeshData::~TriMeshData() {
    release();
}

// Moving a vector hands over its buffer without moving the elements, so the addresses ODE holds
// stay valid. Clearing other.data_ keeps the data from being destroyed twice.
TriMeshData::TriMeshData(TriMeshData&& other) noexcept
    : vertices_(std::move(other.vertices_)), indices_(std::move(other.indices_)), data_(other.data_) {
    other.data_ = nullptr;
}

TriMeshData& TriMeshData::operator=(TriMeshData&& other) noexcept {
    if (this != &other) {
        // The held ODE data points into the present arrays, so it goes before they are replaced.
        release();
        vertices_ = std::move(other.vertices_);
        indices_ = std::move(other.indices_);
        data_ = other.data_;
        other.data_ = nullptr;
    }
    return *this;
}

void TriMeshData::release() {
    if (data_) dGeomTriMeshDataDestroy(data_);
    data_ = nullptr;
}

Status TriMeshData::build(const Mesh& mesh) {
    // The checks come before release(), so a mesh refused by them leaves the data held so far
    // intact. A failed preprocessing, further down, leaves none.
    if (mesh.triangles.empty()) return Status::failure("triangle mesh: no triangles");
    if (mesh.vertexCount() > static_cast<std::size_t>(INT_MAX) ||
        mesh.triangles.size() > static_cast<std::size_t>(INT_MAX))
        return Status::failure("triangle mesh: more vertices or indices than ODE counts");
    for (std::uint32_t i : mesh.triangles)
        if (i >= mesh.vertexCount()) return Status::failure("triangle mesh: an index names no vertex");
    release();
    vertices_ = mesh.vertices;
    indices_.assign(mesh.triangles.begin(), mesh.triangles.end());
    data_ = dGeomTriMeshDataCreate();
    // ODE keeps these pointers and does not copy the arrays, so the vectors must not be resized
    // while data_ exists. The strides are in bytes: three doubles a vertex, three indices a
    // triangle.
    dGeomTriMeshDataBuildDouble(data_, vertices_.data(), 3 * sizeof(double),
                                static_cast<int>(mesh.vertexCount()), indices_.data(),
                                static_cast<int>(indices_.size()), 3 * sizeof(dTriIndex));
    // The constants are bit numbers, so each is shifted into its place in the mask.
    const unsigned int flags =
        (1U << dTRIDATAPREPROCESS_BUILD_CONCAVE_EDGES) | (1U << dTRIDATAPREPROCESS_BUILD_FACE_ANGLES);
    if (!dGeomTriMeshDataPreprocess2(data_, flags, nullptr)) {
        release();
        return Status::failure("triangle mesh: ODE could not preprocess it");
    }
    return Status();
}

}  // namespace quorel::meshes
