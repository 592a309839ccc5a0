// quorel.Cylinder.
#include "handles.h"

namespace pyquorel {

// Like the other shapes, this needs BodyHandle registered beforehand and checks its sizes and mass
// before makeBody() creates anything.
void bindCylinder(py::module_& m) {
    py::class_<CylinderHandle, BodyHandle>(m, "Cylinder", "A solid cylinder body along its own z axis.")
        .def(py::init([](std::shared_ptr<Holder> world, double radius, double length, double mass,
                         py::object position, const std::string& name) {
                 positive(radius, "Cylinder radius");
                 positive(length, "Cylinder length");
                 positive(mass, "Cylinder mass");
                 const quorel::Vec3 p = toVec3(position, "Cylinder(position=...)");
                 // The order radius, length, mass is what ties these values to their meaning; all
                 // three are doubles, so a swap would still compile.
                 return makeBody<CylinderHandle, quorel::Cylinder>(world, name, &p, radius, length, mass);
             }),
             py::arg("world"), py::arg("radius") = 0.5, py::arg("length") = 1.0, py::arg("mass") = 1.0,
             py::arg("position") = py::make_tuple(0.0, 0.0, 0.0), py::arg("name") = "",
             "A cylinder in `world` of `radius` and `length` (metres, along its own z) and `mass` (kg).");
}

}  // namespace pyquorel
