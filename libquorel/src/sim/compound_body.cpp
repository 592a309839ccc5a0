#include <quorel/compound_body.h>

#include <algorithm>
#include <cmath>

#include "sim/mass.h"
#include "sim/positive.h"
#include "trace/trace.h"

namespace quorel {

CompoundBody::CompoundBody(World& univers, const std::vector<Shape>& formes, double masse,
                           const Inertia& inertie)
    : Body(univers) {
    std::vector<ShapeDescription> shapes;
    for (const Shape& f : formes) shapes.push_back(describeShape(f, "CompoundBody shape", error_));
    if (shapes.empty()) {
        reportProblem(error_, "a CompoundBody needs a shape; one box of edge 1 is used");
        shapes.push_back(describeShape(Shape{}, "CompoundBody shape", error_));
    }
    dMass m;
    if (!massFrom(masse, inertie, m)) {
        double reach = 0;
        for (const ShapeDescription& s : shapes) {
            const double* p = s.position;
            reach = std::max(reach, std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) + s.radius);
        }
        const double total = std::isfinite(masse) && masse > 0 ? masse : 1.0;
        reportProblem(error_,
                      formatted("CompoundBody: mass %g and inertia %g %g %g %g %g %g are not a rigid body's; "
                                "a solid sphere's of mass %g and radius %g is used",
                                masse, inertie.xx, inertie.yy, inertie.zz, inertie.xy, inertie.xz, inertie.yz,
                                total, reach));
        m = sphereMass(total, reach);
    }
    const ShapeDescription& first = shapes[0];
    RecordShape shape;
    shape.type = first.type;
    std::copy_n(first.param, 6, shape.param);
    shape.radius = first.radius;
    create(shape, m, first.makeGeom);
    placeShape(first.position, first.rotation);
    for (std::size_t k = 1; k < shapes.size(); ++k) {
        const ShapeDescription& s = shapes[k];
        shape.type = s.type;
        std::copy_n(s.param, 6, shape.param);
        shape.radius = s.radius;
        addShape(shape, s.makeGeom, s.position, s.rotation);
    }
    count_ = shapes.size();
}

}  // namespace quorel
