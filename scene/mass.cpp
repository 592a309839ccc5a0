#include "mass.h"

#include <algorithm>
#include <cmath>

namespace scene {

namespace {

constexpr double PI = 3.14159265358979323846;

// The inertia of `shape` of mass m about its own centre, in its own axes, as
// ODE's dMassSet*Total functions give it.
void ownInertia(const Shape& shape, double m, double out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = 0;
    const double* s = shape.size;
    switch (shape.type) {
        case ShapeType::Mesh:  // as the box of its bounds, in `size`
        case ShapeType::Box:
            out[0] = m / 12.0 * (s[1] * s[1] + s[2] * s[2]);
            out[1] = m / 12.0 * (s[0] * s[0] + s[2] * s[2]);
            out[2] = m / 12.0 * (s[0] * s[0] + s[1] * s[1]);
            break;
        case ShapeType::Sphere:
            out[0] = out[1] = out[2] = 0.4 * m * s[0] * s[0];
            break;
        case ShapeType::Cylinder: {
            const double r2 = s[0] * s[0];
            out[0] = out[1] = m * (0.25 * r2 + (1.0 / 12.0) * s[1] * s[1]);
            out[2] = m * 0.5 * r2;
            break;
        }
        case ShapeType::Capsule: {
            // The cylinder and the two half spheres share the mass by volume.
            const double r = s[0], l = s[1];
            const double cylinder = PI * r * r * l, caps = (4.0 / 3.0) * PI * r * r * r;
            const double m1 = m * cylinder / (cylinder + caps), m2 = m - m1;
            out[0] = out[1] = m1 * (0.25 * r * r + (1.0 / 12.0) * l * l) +
                              m2 * (0.4 * r * r + 0.375 * r * l + 0.25 * l * l);
            out[2] = (m1 * 0.5 + m2 * 0.4) * r * r;
            break;
        }
    }
}

// Full symmetric matrix of a tensor given as xx yy zz xy xz yz.
void toMatrix(const double t[6], double m[9]) {
    m[0] = t[0], m[4] = t[1], m[8] = t[2];
    m[1] = m[3] = t[3];
    m[2] = m[6] = t[4];
    m[5] = m[7] = t[5];
}

// Adds R * I * R^T to `sum` (both as xx yy zz xy xz yz).
void addRotated(const double q[4], const double own[6], double sum[6]) {
    double r[9], i[9], ri[9];
    rotationMatrix(q, r);
    toMatrix(own, i);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            ri[3 * a + b] = r[3 * a] * i[b] + r[3 * a + 1] * i[3 + b] + r[3 * a + 2] * i[6 + b];
    auto at = [&](int a, int b) {
        return ri[3 * a] * r[3 * b] + ri[3 * a + 1] * r[3 * b + 1] + ri[3 * a + 2] * r[3 * b + 2];
    };
    sum[0] += at(0, 0);
    sum[1] += at(1, 1);
    sum[2] += at(2, 2);
    sum[3] += at(0, 1);
    sum[4] += at(0, 2);
    sum[5] += at(1, 2);
}

}  // namespace

double shapeVolume(const Shape& shape) {
    const double* s = shape.size;
    switch (shape.type) {
        case ShapeType::Mesh:  // as the box of its bounds, in `size`
        case ShapeType::Box:
            return s[0] * s[1] * s[2];
        case ShapeType::Sphere:
            return (4.0 / 3.0) * PI * s[0] * s[0] * s[0];
        case ShapeType::Cylinder:
            return PI * s[0] * s[0] * s[1];
        case ShapeType::Capsule:
            return PI * s[0] * s[0] * s[1] + (4.0 / 3.0) * PI * s[0] * s[0] * s[0];
    }
    return 0;
}

MassProperties massOfShapes(const std::vector<Shape>& shapes, double mass) {
    MassProperties out;
    out.mass = mass;
    double volume = 0;
    for (const Shape& s : shapes) volume += shapeVolume(s);
    if (shapes.empty() || !(volume > 0)) return out;
    std::vector<double> masses;
    for (const Shape& s : shapes) masses.push_back(mass * (shapeVolume(s) / volume));
    for (std::size_t k = 0; k < shapes.size(); ++k)
        for (int i = 0; i < 3; ++i) out.centre[i] += masses[k] * shapes[k].pose.position[i];
    for (int i = 0; i < 3; ++i) out.centre[i] /= mass;
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        double own[6];
        ownInertia(shapes[k], masses[k], own);
        addRotated(shapes[k].pose.rotation, own, out.inertia);
        // Parallel axes: m (|d|^2 E - d d^T) for the shape's centre at d.
        double d[3];
        for (int i = 0; i < 3; ++i) d[i] = shapes[k].pose.position[i] - out.centre[i];
        const double m = masses[k];
        out.inertia[0] += m * (d[1] * d[1] + d[2] * d[2]);
        out.inertia[1] += m * (d[0] * d[0] + d[2] * d[2]);
        out.inertia[2] += m * (d[0] * d[0] + d[1] * d[1]);
        out.inertia[3] -= m * d[0] * d[1];
        out.inertia[4] -= m * d[0] * d[2];
        out.inertia[5] -= m * d[1] * d[2];
    }
    return out;
}

bool inertiaIsPhysical(const double t[6]) {
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(t[i])) return false;
    // Positive definite: the leading minors are positive.
    const double m2 = t[0] * t[1] - t[3] * t[3];
    const double m3 = t[0] * (t[1] * t[2] - t[5] * t[5]) - t[3] * (t[3] * t[2] - t[5] * t[4]) +
                      t[4] * (t[3] * t[5] - t[1] * t[4]);
    if (!(t[0] > 0 && m2 > 0 && m3 > 0)) return false;
    // Principal moments: eigenvalues of the symmetric matrix, in closed form.
    const double trace = t[0] + t[1] + t[2];
    const double q = trace / 3;
    const double p1 = t[3] * t[3] + t[4] * t[4] + t[5] * t[5];
    const double p2 = (t[0] - q) * (t[0] - q) + (t[1] - q) * (t[1] - q) + (t[2] - q) * (t[2] - q) + 2 * p1;
    double e[3] = {q, q, q};
    if (p2 > 0) {
        const double p = std::sqrt(p2 / 6);
        double b[9];
        toMatrix(t, b);
        for (int i : {0, 4, 8}) b[i] -= q;
        for (double& v : b) v /= p;
        const double det = b[0] * (b[4] * b[8] - b[5] * b[7]) - b[1] * (b[3] * b[8] - b[5] * b[6]) +
                           b[2] * (b[3] * b[7] - b[4] * b[6]);
        const double phi = std::acos(std::clamp(det / 2, -1.0, 1.0)) / 3;
        e[0] = q + 2 * p * std::cos(phi);
        e[2] = q + 2 * p * std::cos(phi + 2 * PI / 3);
        e[1] = 3 * q - e[0] - e[2];
    }
    const double slack = 1e-9 * trace;
    for (int i = 0; i < 3; ++i)
        if (e[i] > e[(i + 1) % 3] + e[(i + 2) % 3] + slack) return false;
    return true;
}

double smallestMoment(const double t[6]) {
    // The eigenvalues of a symmetric 3 x 3 matrix in closed form: with
    // q its mean and p its spread, those of (A - qI) / p are 2 cos(phi + 2 pi k / 3).
    const double a = t[0], b = t[1], c = t[2], d = t[3], e = t[4], f = t[5];
    const double off = d * d + e * e + f * f;
    if (off == 0) return std::min({a, b, c});
    const double q = (a + b + c) / 3;
    const double p = std::sqrt(((a - q) * (a - q) + (b - q) * (b - q) + (c - q) * (c - q) + 2 * off) / 6);
    const double ba = (a - q) / p, bb = (b - q) / p, bc = (c - q) / p, bd = d / p, be = e / p, bf = f / p;
    const double det = ba * (bb * bc - bf * bf) - bd * (bd * bc - bf * be) + be * (bd * bf - bb * be);
    const double phi = std::acos(std::clamp(det / 2, -1.0, 1.0)) / 3;
    return q + 2 * p * std::cos(phi + 2 * PI / 3);
}

}  // namespace scene
