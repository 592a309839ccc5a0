// quorel.Box.
#include "handles.h"

namespace pyquorel {

// BodyHandle must be registered before this runs, since the class inherits its properties from it.
// The constructor only converts and checks arguments; makeBody() then creates the body and returns
// the handle.
void bindBox(py::module_& m) {
    py::class_<BoxHandle, BodyHandle>(m, "Box", "A rectangular box body.")
        .def(py::init([](std::shared_ptr<Holder> world, py::object size, double mass, py::object position,
                         const std::string& name) {
                 const quorel::Vec3 s = toVec3(size, "Box(size=...)");
                 // The edges are checked from left to right, each under its own label, so the
                 // message points at the edge at fault: size (1, 0, -1) is reported for size[1].
                 positive(s.x, "Box size[0]"), positive(s.y, "Box size[1]"), positive(s.z, "Box size[2]");
                 positive(mass, "Box mass");
                 const quorel::Vec3 p = toVec3(position, "Box(position=...)");
                 // p is a local passed by address, valid only until this call returns.
                 return makeBody<BoxHandle, quorel::Box>(world, name, &p, s.x, s.y, s.z, mass);
             }),
             py::arg("world"), py::arg("size") = py::make_tuple(1.0, 1.0, 1.0), py::arg("mass") = 1.0,
             py::arg("position") = py::make_tuple(0.0, 0.0, 0.0), py::arg("name") = "",
             "A box in `world` of full edges `size` (metres, along its own x, y, z) and `mass` (kg), its "
             "centre at "
             "`position` (metres), at rest; registered in world.bodies under `name` ('body<i>' when empty).");
}

}  // namespace pyquorel
