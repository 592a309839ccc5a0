// A whole mesh laid out for drawing lit and flat: every triangle as its three
// corners, each with the triangle's unit normal, the parts without a colour
// of their own first (drawn in the element's colour), then each coloured
// part with its colour. Also the matrix that takes a mesh element's mesh to
// the world. Pure computation: no GL.
#pragma once

#include <quorel/mesh_records.h>
#include <quorel/records.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct ShadedPart {
    bool hasColour = false;
    std::uint8_t colour[4] = {255, 255, 255, 255};
    std::size_t firstCorner = 0, cornerCount = 0;  // a multiple of 3
};

struct ShadedMesh {
    std::vector<float> positions;  // x, y, z of each corner, metres in the mesh frame
    std::vector<float> normals;    // the unit normal of each corner's triangle
    std::vector<ShadedPart> parts;
};

// Lays out the pieces of a whole mesh; a triangle without area (its normal
// undefined) is left out.
ShadedMesh shadeMesh(const std::vector<quorel::MeshPiece>& pieces);

// The column-major 4x4 matrix of a mesh element: its frame (see
// elementFrame) with each axis scaled by param[0..2]. A scale that is not
// finite counts as 0 (nothing seen).
void meshElementMatrix(const quorel::element_s& e, float out[16]);

// The direction towards the light, in eye coordinates (unit length): from
// above and behind the camera, so that what faces up and towards the viewer
// is lit and what faces down is left to the ambient term.
constexpr float MESH_LIGHT_DIRECTION[3] = {0.0f, 0.8f, 0.6f};
// The light's diffuse strength and the ambient term, of each colour channel.
constexpr float MESH_LIGHT_DIFFUSE = 0.7f;
constexpr float MESH_AMBIENT = 0.3f;
