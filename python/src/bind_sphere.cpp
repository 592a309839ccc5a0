// quorel.Sphere.
#include "handles.h"

namespace pyquorel {

// Registers the Python class for a sphere as a subclass of the one bound for BodyHandle, so
// pybind11 needs that base registered before this runs. The constructor passes radius and mass
// through positive(), then converts the position, and calls makeBody last with the results.
void bindSphere(py::module_& m) {
    py::class_<SphereHandle, BodyHandle>(m, "Sphere", "A sphere body.")
        .def(py::init([](std::shared_ptr<Holder> world, double radius, double mass, py::object position,
                         const std::string& name) {
                 positive(radius, "Sphere radius");
                 positive(mass, "Sphere mass");
                 const quorel::Vec3 p = toVec3(position, "Sphere(position=...)");
                 return makeBody<SphereHandle, quorel::Sphere>(world, name, &p, radius, mass);
             }),
             py::arg("world"), py::arg("radius") = 0.5, py::arg("mass") = 1.0,
             py::arg("position") = py::make_tuple(0.0, 0.0, 0.0), py::arg("name") = "",
             "A sphere in `world` of `radius` (metres) and `mass` (kg), its centre at `position` (metres), "
             "at rest.");
}

}  // namespace pyquorel
