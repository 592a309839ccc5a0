#include "math/meshes.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The point of the unit sphere at stack angle phi from +z and slice angle
// theta, rounded to float.
struct Point {
    float x, y, z;
};

Point onSphere(double phi, double theta) {
    return {static_cast<float>(std::sin(phi) * std::cos(theta)),
            static_cast<float>(std::sin(phi) * std::sin(theta)), static_cast<float>(std::cos(phi))};
}

// GLUT's slice angles run clockwise seen from +z; the last slice is the
// first again, to the bit.
double sliceAngle(int j, int slices) {
    return -2.0 * kPi * (j % slices) / slices;
}

double stackAngle(int k, int stacks) {
    return kPi * k / stacks;
}

// The point at stack k of `stacks` and slice j of `slices`; the poles are
// one point each.
Point sphereAt(int k, int stacks, int j, int slices) {
    if (k == 0) return {0.0f, 0.0f, 1.0f};
    if (k == stacks) return {0.0f, 0.0f, -1.0f};
    return onSphere(stackAngle(k, stacks), sliceAngle(j, slices));
}

}  // namespace

std::uint32_t Mesh::vertex(float x, float y, float z) {
    for (std::size_t i = 0; i < vertices.size(); i += 3)
        if (vertices[i] == x && vertices[i + 1] == y && vertices[i + 2] == z)
            return static_cast<std::uint32_t>(i / 3);
    vertices.insert(vertices.end(), {x, y, z});
    return static_cast<std::uint32_t>(vertices.size() / 3 - 1);
}

void Mesh::line(std::uint32_t a, std::uint32_t b) {
    if (a == b) return;
    for (std::size_t i = 0; i < lines.size(); i += 2)
        if ((lines[i] == a && lines[i + 1] == b) || (lines[i] == b && lines[i + 1] == a)) return;
    lines.insert(lines.end(), {a, b});
}

void Mesh::triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    if (a == b || b == c || c == a) return;
    triangles.insert(triangles.end(), {a, b, c});
}

Mesh unitCube() {
    // GLUT's faces, each a loop of four corners: +z, +x, +y, -x, -y, -z.
    constexpr float h = 0.5f;
    const float faces[6][4][3] = {
        {{h, h, h}, {-h, h, h}, {-h, -h, h}, {h, -h, h}},
        {{h, h, h}, {h, -h, h}, {h, -h, -h}, {h, h, -h}},
        {{h, h, h}, {h, h, -h}, {-h, h, -h}, {-h, h, h}},
        {{-h, h, h}, {-h, h, -h}, {-h, -h, -h}, {-h, -h, h}},
        {{-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}},
        {{h, -h, -h}, {-h, -h, -h}, {-h, h, -h}, {h, h, -h}},
    };
    Mesh m;
    for (const auto& face : faces) {
        std::uint32_t corner[4];
        for (int c = 0; c < 4; ++c) corner[c] = m.vertex(face[c][0], face[c][1], face[c][2]);
        for (int c = 0; c < 4; ++c) m.line(corner[c], corner[(c + 1) % 4]);
        m.triangle(corner[0], corner[1], corner[2]);
        m.triangle(corner[0], corner[2], corner[3]);
    }
    return m;
}

Mesh unitSphere(int wireSlices, int wireStacks, int solidSlices, int solidStacks) {
    Mesh m;
    auto at = [&m](int k, int stacks, int j, int slices) {
        const Point p = sphereAt(k, stacks, j, slices);
        return m.vertex(p.x, p.y, p.z);
    };
    // Meridians from pole to pole, then the parallels between.
    for (int j = 0; j < wireSlices; ++j)
        for (int k = 0; k < wireStacks; ++k)
            m.line(at(k, wireStacks, j, wireSlices), at(k + 1, wireStacks, j, wireSlices));
    for (int k = 1; k < wireStacks; ++k)
        for (int j = 0; j < wireSlices; ++j)
            m.line(at(k, wireStacks, j, wireSlices), at(k, wireStacks, j + 1, wireSlices));
    // Each band between two stacks as GLUT's strip: the lower ring and the
    // upper one alternately, slice by slice.
    for (int k = 0; k < solidStacks; ++k) {
        std::vector<std::uint32_t> strip;
        for (int j = 0; j <= solidSlices; ++j) {
            strip.push_back(at(k + 1, solidStacks, j, solidSlices));
            strip.push_back(at(k, solidStacks, j, solidSlices));
        }
        for (std::size_t i = 0; i + 2 < strip.size(); ++i) {
            if (i % 2 == 0)
                m.triangle(strip[i], strip[i + 1], strip[i + 2]);
            else
                m.triangle(strip[i + 1], strip[i], strip[i + 2]);
        }
    }
    return m;
}

Mesh unitCylinder(int slices, int stacks) {
    Mesh m;
    auto at = [&m](int j, int slices, double z) {
        const double theta = sliceAngle(j, slices);
        return m.vertex(static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta)),
                        static_cast<float>(z));
    };
    for (int j = 0; j < slices; ++j) m.line(at(j, slices, 0.0), at(j, slices, 1.0));
    for (int k = 0; k <= stacks; ++k) {
        const double z = static_cast<double>(k) / stacks;
        for (int j = 0; j < slices; ++j) m.line(at(j, slices, z), at(j + 1, slices, z));
    }
    const std::uint32_t bottom = m.vertex(0, 0, 0), top = m.vertex(0, 0, 1);
    for (int j = 0; j < slices; ++j) m.triangle(bottom, at(j + 1, slices, 0.0), at(j, slices, 0.0));
    for (int k = 0; k < stacks; ++k) {
        const double z0 = static_cast<double>(k) / stacks, z1 = static_cast<double>(k + 1) / stacks;
        for (int j = 0; j < slices; ++j) {
            m.triangle(at(j, slices, z0), at(j, slices, z1), at(j + 1, slices, z0));
            m.triangle(at(j + 1, slices, z0), at(j, slices, z1), at(j + 1, slices, z1));
        }
    }
    for (int j = 0; j < slices; ++j) m.triangle(at(j, slices, 1.0), top, at(j + 1, slices, 1.0));
    return m;
}
