#include "sim/mass.h"

#include <cmath>

#include "sim/positive.h"
#include "trace/trace.h"

namespace quorel {

bool massFrom(double masse, const Inertia& i, dMass& out) {
    const double all[7] = {masse, i.xx, i.yy, i.zz, i.xy, i.xz, i.yz};
    for (double v : all)
        if (!std::isfinite(v)) return false;
    if (!(masse > 0)) return false;
    dMassSetParameters(&out, masse, 0, 0, 0, i.xx, i.yy, i.zz, i.xy, i.xz, i.yz);
    return dMassCheck(&out) != 0;
}

static_assert(static_cast<std::uint8_t>(ShapeType::Box) == TYPE_BOITE &&
                  static_cast<std::uint8_t>(ShapeType::Sphere) == TYPE_SPHERE &&
                  static_cast<std::uint8_t>(ShapeType::Cylinder) == TYPE_CYLINDRE &&
                  static_cast<std::uint8_t>(ShapeType::Capsule) == TYPE_CAPSULE,
              "a ShapeType is its record's type code");

ShapeDescription describeShape(const Shape& f, const char* what, std::string& error) {
    ShapeDescription s;
    s.type = static_cast<std::uint8_t>(f.type);
    if (s.type != TYPE_BOITE && s.type != TYPE_SPHERE && s.type != TYPE_CYLINDRE && s.type != TYPE_CAPSULE) {
        reportProblem(error, formatted("%s: shape type %u is not a solid's; taken as a box", what,
                                       static_cast<unsigned>(f.type)));
        s.type = TYPE_BOITE;
    }
    double* p = s.param;
    switch (s.type) {
        case TYPE_BOITE: {
            for (int k = 0; k < 3; ++k) p[k] = positiveOrOne(f.dimensions[k], what, error);
            s.radius = 0.5 * std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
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
                s.radius = std::sqrt(r * r + 0.25 * l * l);
                s.makeGeom = [r, l](dSpaceID space) { return dCreateCylinder(space, r, l); };
            } else {
                s.radius = r + 0.5 * l;
                s.makeGeom = [r, l](dSpaceID space) { return dCreateCapsule(space, r, l); };
            }
            break;
        }
    }
    if (std::isfinite(f.position[0]) && std::isfinite(f.position[1]) && std::isfinite(f.position[2])) {
        for (int k = 0; k < 3; ++k) s.position[k] = f.position[k];
    } else {
        reportProblem(error, formatted("%s: position is not finite; taken as the origin", what));
    }
    const double* q = f.rotation;
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (std::isfinite(length) && length > 0) {
        // A unit quaternion is kept as given, so that (1, 0, 0, 0) stays the
        // identity to the bit.
        for (int k = 0; k < 4; ++k) s.rotation[k] = length == 1 ? q[k] : q[k] / length;
    } else {
        reportProblem(error, formatted("%s: rotation is not finite or is zero; taken as the identity", what));
    }
    return s;
}

dMass sphereMass(double m, double r) {
    dMass out;
    dMassSetSphereTotal(&out, m, r);
    return out;
}

}  // namespace quorel
