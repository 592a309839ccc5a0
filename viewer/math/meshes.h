// The unit shapes the element drawing functions take from GLUT (the cube of
// glutWireCube / glutSolidCube with size 1, the sphere of glutWireSphere /
// glutSolidSphere with radius 1, the cylinder of glutWireCylinder /
// glutSolidCylinder with radius 1 and height 1 from z = 0), as meshes for
// drawing many at once: the same vertices, edges and triangles, in GLUT's
// orientation (slice j at the angle -2 pi j / slices from +x, stack k at
// pi k / stacks from +z), with each vertex kept once and each edge two faces
// share drawn once.
//
// Pure computation: no GL.
#pragma once

#include <cstdint>
#include <vector>

struct Mesh {
    std::vector<float> vertices;           // x, y, z of each vertex
    std::vector<std::uint32_t> lines;      // the outline, two indices a segment
    std::vector<std::uint32_t> triangles;  // the solid, three indices a triangle

    // The index of the vertex (x, y, z), added when new.
    std::uint32_t vertex(float x, float y, float z);
    // Adds the segment a-b unless it has no length or is there already, in
    // either direction.
    void line(std::uint32_t a, std::uint32_t b);
    // Adds the triangle a-b-c unless two of its corners are one.
    void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c);
};

// The cube of edge 1 centred on the origin: its 12 edges and 12 triangles.
Mesh unitCube();

// The sphere of radius 1 centred on the origin: the outline of wireSlices
// meridians and wireStacks - 1 parallels, the solid of solidSlices x
// solidStacks.
Mesh unitSphere(int wireSlices, int wireStacks, int solidSlices, int solidStacks);

// The cylinder of radius 1 around z from z = 0 to 1, with its end discs:
// the outline of `slices` lines along it and stacks + 1 rings, the solid of
// slices x stacks quads on its side.
Mesh unitCylinder(int slices, int stacks);
