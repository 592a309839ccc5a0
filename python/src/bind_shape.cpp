// quorel.Shape: one shape of a CompoundBody or a StaticShape.
#include "holder.h"

namespace pyquorel {

namespace {

// Binds a plain value describing one solid: its type, sizes, position and rotation. The
// constructor turns the type name into the enum with typeOf(), checks that the number of sizes
// fits it, and copies the pose into the shape's arrays. The properties do the reverse, with
// nameOf() and the same size counts, and have no setters. The shape belongs to no world, so
// nothing here needs a holder.
quorel::ShapeType typeOf(const std::string& name) {
    if (name == "box") return quorel::ShapeType::Box;
    if (name == "sphere") return quorel::ShapeType::Sphere;
    if (name == "cylinder") return quorel::ShapeType::Cylinder;
    if (name == "capsule") return quorel::ShapeType::Capsule;
    throw py::value_error("Shape(type='" + name +
                          "'): the type is one of 'box', 'sphere', 'cylinder', 'capsule'");
}

// The inverse of typeOf(). Box is handled by the default, so a type added to the enum would be
// shown as 'box' until it gets a case here.
const char* nameOf(quorel::ShapeType type) {
    switch (type) {
        case quorel::ShapeType::Sphere:
            return "sphere";
        case quorel::ShapeType::Cylinder:
            return "cylinder";
        case quorel::ShapeType::Capsule:
            return "capsule";
        default:
            return "box";
    }
}

}  // namespace

void bindShape(py::module_& m) {
    py::class_<quorel::Shape> c(m, "Shape", R"doc(
One solid shape: its type, its sizes and its pose (in the body's frame for a
CompoundBody, whose origin is its centre of mass; in the world for a
StaticShape).)doc");
    c.def(
        py::init([](const std::string& type, py::object size, py::object position, py::object rotation) {
            quorel::Shape s;
            s.type = typeOf(type);
            std::vector<double> v;
            // A sequence is tried first, then a single number, so a sphere can be given size=0.5
            // as well as size=(0.5,). If neither fits, the second cast's own error goes to the
            // caller.
            try {
                v = py::cast<std::vector<double>>(size);
            } catch (const py::cast_error&) {
                v = {py::cast<double>(size)};
            }
            // How many sizes each type takes: three edges for a box, a radius for a sphere, a
            // radius and a length for the other two. The size property repeats this choice, so
            // both must change together.
            const std::size_t needed = s.type == quorel::ShapeType::Box      ? 3
                                       : s.type == quorel::ShapeType::Sphere ? 1
                                                                             : 2;
            // The default size has three values and suits only a box: Shape('sphere') without a
            // size is refused here, as 3 is not 1.
            if (v.size() != needed)
                throw py::value_error("Shape(type='" + type +
                                      "', size=" + py::repr(size).cast<std::string>() + "): a " + type +
                                      " takes " + std::to_string(needed) +
                                      (needed == 1   ? " size (radius)"
                                       : needed == 2 ? " sizes (radius, length)"
                                                     : " sizes (full edges x, y, z)"));
            // The count was checked above, so at most three entries are written. Those a type does
            // not use keep the value Shape gives them.
            for (std::size_t i = 0; i < v.size(); ++i) s.dimensions[i] = positive(v[i], "Shape size");
            const quorel::Vec3 p = toVec3(position, "Shape(position=...)");
            s.position[0] = p.x, s.position[1] = p.y, s.position[2] = p.z;
            const quorel::Quaternion q = toQuaternion(rotation, "Shape(rotation=...)");
            // The array holds w first, then x, y and z, so the default rotation (1, 0, 0, 0) puts
            // 1 in rotation[0]. The rotation property reads the array in this same order.
            s.rotation[0] = q.w, s.rotation[1] = q.x, s.rotation[2] = q.y, s.rotation[3] = q.z;
            return s;
        }),
        py::arg("type") = "box", py::arg("size") = py::make_tuple(1.0, 1.0, 1.0),
        py::arg("position") = py::make_tuple(0.0, 0.0, 0.0),
        py::arg("rotation") = py::make_tuple(1.0, 0.0, 0.0, 0.0),
        "A shape of `type` 'box' (size: full edges x, y, z in metres), 'sphere' (size: radius), 'cylinder' "
        "or "
        "'capsule' (size: radius, length along z; a capsule's length is its cylindrical part's), centred at "
        "`position` (metres) and turned by `rotation`, a quaternion in the order (w, x, y, z).");
    c.def_property_readonly(
        "type", [](const quorel::Shape& s) { return nameOf(s.type); },
        "'box', 'sphere', 'cylinder' or 'capsule'.");
    c.def_property_readonly(
        "size",
        [](const quorel::Shape& s) {
            const std::size_t n = s.type == quorel::ShapeType::Box      ? 3
                                  : s.type == quorel::ShapeType::Sphere ? 1
                                                                        : 2;
            // Only the entries that the type uses are copied: a cylinder of radius 0.1 and length
            // 0.5 gives [0.1, 0.5], without the third. The list is new each time, so editing it
            // leaves the shape unchanged.
            return std::vector<double>(s.dimensions, s.dimensions + n);
        },
        "The sizes, in metres, as the constructor took them.");
    c.def_property_readonly(
        "position",
        [](const quorel::Shape& s) {
            return fromVec3({s.position[0], s.position[1], s.position[2]});
        },
        "Where the shape's centre is, in metres.");
    c.def_property_readonly(
        "rotation",
        [](const quorel::Shape& s) {
            return fromQuaternion({s.rotation[0], s.rotation[1], s.rotation[2], s.rotation[3]});
        },
        "How the shape is turned: a quaternion in the order (w, x, y, z).");
    c.def("__repr__",
          [](const quorel::Shape& s) { return std::string("<quorel.Shape ") + nameOf(s.type) + ">"; });
}

}  // namespace pyquorel
