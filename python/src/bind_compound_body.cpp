// quorel.CompoundBody.
#include "handles.h"

namespace pyquorel {

// Needs BodyHandle registered first. The shapes arrive as a vector of copies, so changing the
// Python list afterwards does not alter the body. `inertia` has no default although it follows
// `mass`, which has one: leaving it out is a TypeError.
void bindCompoundBody(py::module_& m) {
    py::class_<CompoundBodyHandle, BodyHandle>(
        m, "CompoundBody",
        "A rigid body made of several shapes, each at a pose of its own in "
        "the body's frame (whose origin is the centre of mass).")
        .def(py::init([](std::shared_ptr<Holder> world, std::vector<quorel::Shape> shapes, double mass,
                         py::object inertia, py::object position, const std::string& name) {
                 if (shapes.empty()) throw py::value_error("CompoundBody(shapes=[]): at least one shape");
                 positive(mass, "CompoundBody mass");
                 std::vector<double> v = py::cast<std::vector<double>>(inertia);
                 // Tested before the resize so that a wrong count is reported instead of being
                 // padded or cut.
                 if (v.size() != 3 && v.size() != 6)
                     throw py::value_error("CompoundBody(inertia=...): 3 moments or 6 entries, not " +
                                           std::to_string(v.size()));
                 // Fills the products of inertia with zero when only moments are given: (1, 2, 3)
                 // becomes (1, 2, 3, 0, 0, 0).
                 v.resize(6, 0.0);
                 const quorel::Inertia i{v[0], v[1], v[2], v[3], v[4], v[5]};
                 const quorel::Vec3 p = toVec3(position, "CompoundBody(position=...)");
                 return makeBody<CompoundBodyHandle, quorel::CompoundBody>(world, name, &p, shapes, mass, i);
             }),
             py::arg("world"), py::arg("shapes"), py::arg("mass") = 1.0, py::arg("inertia"),
             py::arg("position") = py::make_tuple(0.0, 0.0, 0.0), py::arg("name") = "",
             "A body of `shapes` (quorel.Shape, poses in the body's frame), of `mass` (kg) and `inertia` "
             "about its "
             "centre in its own axes (kg m^2): (xx, yy, zz) or (xx, yy, zz, xy, xz, yz).");
}

}  // namespace pyquorel
