/*
 * Expands indexed mesh pieces into flat corner arrays, three positions and three normals a
 * triangle, and builds the matrix that places such a mesh. shadeMesh makes one pass for the
 * uncoloured pieces and a second for the coloured ones, recording each part as a range of corners
 * in the shared arrays.
 */
#include "math/shaded_mesh.h"

#include <cmath>

#include "math/element_geometry.h"

using namespace quorel;

namespace {

// Appends the piece's triangles with their normals to `out`.
void addTriangles(const MeshPiece& p, ShadedMesh& out) {
    const float* v = p.vertices.data();
    for (std::size_t t = 0; t + 2 < p.triangles.size(); t += 3) {
        const float* a = v + 3 * p.triangles[t];
        const float* b = v + 3 * p.triangles[t + 1];
        const float* c = v + 3 * p.triangles[t + 2];
        // The edges are widened to double before subtracting, and their cross product gives the
        // normal by winding order: (0,0,0), (1,0,0), (0,1,0) yields (0, 0, 1).
        const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Written as a negation so that a NaN length is dropped too, along with triangles of no
        // area; dividing by such a length would give unusable normals.
        if (!(length > 0) || !std::isfinite(length)) continue;
        for (const float* corner : {a, b, c}) {
            out.positions.insert(out.positions.end(), {corner[0], corner[1], corner[2]});
            out.normals.insert(out.normals.end(),
                               {static_cast<float>(n[0] / length), static_cast<float>(n[1] / length),
                                static_cast<float>(n[2] / length)});
        }
    }
}

}  // namespace

ShadedMesh shadeMesh(const std::vector<MeshPiece>& pieces) {
    ShadedMesh out;
    // The uncoloured pieces as one part, first; then each coloured piece.
    ShadedPart plain;
    for (const MeshPiece& p : pieces)
        if (!p.hasColour) addTriangles(p, out);
    plain.cornerCount = out.positions.size() / 3;
    if (plain.cornerCount > 0) out.parts.push_back(plain);
    for (const MeshPiece& p : pieces) {
        if (!p.hasColour) continue;
        ShadedPart part;
        part.hasColour = true;
        for (int i = 0; i < 4; ++i) part.colour[i] = p.colour[i];
        // Corners already written fix where this part starts: after two plain triangles it is 6,
        // and one coloured triangle then gives a count of 3.
        part.firstCorner = out.positions.size() / 3;
        addTriangles(p, out);
        part.cornerCount = out.positions.size() / 3 - part.firstCorner;
        // A piece whose triangles were all dropped leaves no empty part behind.
        if (part.cornerCount > 0) out.parts.push_back(part);
    }
    return out;
}

void meshElementMatrix(const element_s& e, float out[16]) {
    elementFrame(e, out);
    for (int axis = 0; axis < 3; ++axis) {
        // A scale that is not finite becomes 0, which flattens the mesh along that axis instead of
        // spreading NaN or infinity through the matrix.
        const float s = std::isfinite(e.param[axis]) ? static_cast<float>(e.param[axis]) : 0.0f;
        // Scaling whole columns applies the factors along the mesh's own axes, before the
        // rotation; the translation in entries 12 to 14 is untouched.
        for (int row = 0; row < 3; ++row) out[4 * axis + row] *= s;
    }
}
