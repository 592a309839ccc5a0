// quorel.Capsule.
#include "handles.h"

namespace pyquorel {

// Needs BodyHandle registered first, as its base. Arguments are checked under their Python names
// before makeBody() is reached, so a refused value creates nothing in the world.
void bindCapsule(py::module_& m) {
    py::class_<CapsuleHandle, BodyHandle>(
        m, "Capsule", "A capsule body: a cylinder along its own z closed by half spheres.")
        .def(py::init([](std::shared_ptr<Holder> world, double radius, double length, double mass,
                         py::object position, const std::string& name) {
                 positive(radius, "Capsule radius");
                 // This is the cylindrical part alone, without the caps: the defaults, radius 0.25
                 // and length 1, give a capsule 1.5 m from end to end.
                 positive(length, "Capsule length");
                 positive(mass, "Capsule mass");
                 const quorel::Vec3 p = toVec3(position, "Capsule(position=...)");
                 // radius, length and mass are all doubles, so the compiler would not notice two
                 // of them swapped.
                 return makeBody<CapsuleHandle, quorel::Capsule>(world, name, &p, radius, length, mass);
             }),
             py::arg("world"), py::arg("radius") = 0.25, py::arg("length") = 1.0, py::arg("mass") = 1.0,
             py::arg("position") = py::make_tuple(0.0, 0.0, 0.0), py::arg("name") = "",
             "A capsule in `world` of `radius` (metres) whose cylindrical part is `length` long (its whole "
             "length "
             "is length + 2 radius), of `mass` (kg).");
}

}  // namespace pyquorel
