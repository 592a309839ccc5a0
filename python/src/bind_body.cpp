// quorel.Body: what every body has.
#include <cmath>

#include "handles.h"

namespace pyquorel {

namespace {

// Runs f(body) for the handle's body without the GIL; raises ClosedError
// naming `what` once the world is closed.
template <typename F>
auto onBody(BodyHandle& b, const char* what, F&& f) {
    // The callable runs without the GIL, so it must not touch a Python object: callers convert
    // arguments before this call and build Python results after it. The deduced return type is a
    // value, so what f yields is handed back as a copy, and no reference into the body outlives
    // use().
    return b.holder->use(what, [&] { return f(*b.object); });
}

}  // namespace

// Wraps a body that already exists in the Python class matching its C++ type. The casts are tried
// in turn and the first that fits decides the handle, so a Sphere comes back as quorel.Sphere and
// a type not listed falls back to plain quorel.Body. A new body class needs its own line here, or
// Python sees it only as Body.
py::object bodyObject(const std::shared_ptr<Holder>& holder, quorel::Body* body, const std::string& name) {
    // Generic over the handle type, so the three shared fields are set in one place. The handle
    // holds a raw pointer to the body together with the shared holder; the body itself is not
    // copied.
    auto fill = [&](auto h) {
        h.holder = holder;
        h.object = body;
        h.name = name;
        return py::cast(std::move(h));
    };
    if (dynamic_cast<quorel::Box*>(body)) return fill(BoxHandle{});
    if (dynamic_cast<quorel::Sphere*>(body)) return fill(SphereHandle{});
    if (dynamic_cast<quorel::Cylinder*>(body)) return fill(CylinderHandle{});
    if (dynamic_cast<quorel::Capsule*>(body)) return fill(CapsuleHandle{});
    if (dynamic_cast<quorel::CompoundBody*>(body)) return fill(CompoundBodyHandle{});
    // This has to stay last: BodyHandle fits every body, so placed earlier it would hide the
    // specific classes.
    return fill(BodyHandle{});
}

// Registers the base class of the body handles, so it must run before bindBox() and the other
// subclasses, which name BodyHandle as their base; pybind11 refuses a base type it does not know
// yet. Setters share one pattern: convert the Python value, call the body through onBody(), then
// hand a returned status to check() once the GIL is held again.
void bindBody(py::module_& m) {
    py::class_<BodyHandle> c(m, "Body", R"doc(
A rigid body of a world (made as a Box, Sphere, Cylinder, Capsule or
CompoundBody). It belongs to its world and keeps it alive; once the world
is closed, using it raises quorel.ClosedError. Vectors are NumPy arrays of
3 (copies), in world coordinates; assigning a property sets it and wakes
the body.)doc");
    // Read from the handle's own copy of the name, so this neither enters the world nor goes
    // through onBody().
    c.def_property_readonly(
        "name", [](const BodyHandle& b) { return b.name; }, "The body's name in world.bodies.");
    // Hands out the shared pointer itself, so the Python object that results keeps the world alive
    // by itself, even after the body handle is gone.
    c.def_property_readonly(
        "world", [](const BodyHandle& b) { return b.holder; }, "The world the body belongs to.");
    c.def_property(
        "position",
        [](BodyHandle& b) {
            // The position is copied out first; fromVec3() then builds the NumPy array after
            // onBody() has returned, with the GIL held.
            return fromVec3(onBody(b, "Body.position", [](auto& o) { return o.position(); }));
        },
        [](BodyHandle& b, py::object value) {
            // Converted before onBody() because reading a Python sequence needs the GIL. A value
            // that cannot be converted therefore raises before the body is touched.
            const quorel::Vec3 p = toVec3(value, "Body.position");
            check(onBody(b, "Body.position", [&](auto& o) { return o.setPosition(p.x, p.y, p.z); }));
        },
        "Where the body's centre of mass is, in metres. Assigning it moves the body; rotation and velocities "
        "stay.");
    c.def_property(
        "rotation",
        [](BodyHandle& b) {
            return fromQuaternion(onBody(b, "Body.rotation", [](auto& o) { return o.rotation(); }));
        },
        [](BodyHandle& b, py::object value) {
            const quorel::Quaternion q = toQuaternion(value, "Body.rotation");
            check(onBody(b, "Body.rotation", [&](auto& o) { return o.setRotation(q); }));
        },
        "How the body is turned, as a unit quaternion in the order (w, x, y, z) (a NumPy array of 4). "
        "Assigning "
        "takes q / |q|; a zero or non-finite q raises ValueError.");
    c.def_property(
        "rotation_matrix",
        [](BodyHandle& b) {
            const quorel::Matrix3 r =
                onBody(b, "Body.rotation_matrix", [](auto& o) { return o.rotationMatrix(); });
            // A fresh array with its own storage, so writing into it from Python leaves the body
            // as it was; only assigning the property changes the rotation.
            py::array_t<double> a({3, 3});
            auto v = a.mutable_unchecked<2>();
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) v(i, j) = r.m[i][j];
            return a;
        },
        [](BodyHandle& b, py::array_t<double, py::array::c_style | py::array::forcecast> a) {
            // forcecast converts element types but not shapes, so the shape is tested by hand. The
            // ndim test comes first because shape(1) does not exist for a flat array: nine numbers
            // of shape (9,) stop at ndim 1 and get this message.
            if (a.ndim() != 2 || a.shape(0) != 3 || a.shape(1) != 3)
                throw py::value_error("Body.rotation_matrix: not a 3 x 3 array");
            quorel::Matrix3 r;
            auto v = a.unchecked<2>();
            // Row i, column j on both sides, the same layout as the getter, so a matrix read from
            // the property can be assigned back without transposing.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) r.m[i][j] = v(i, j);
            check(onBody(b, "Body.rotation_matrix", [&](auto& o) { return o.setRotation(r); }));
        },
        "The rotation as a 3 x 3 NumPy array taking body coordinates to world ones (its columns are the "
        "body's "
        "axes). Assigning it requires a rotation matrix (ValueError otherwise).");
    c.def_property(
        "linear_velocity",
        [](BodyHandle& b) {
            return fromVec3(onBody(b, "Body.linear_velocity", [](auto& o) { return o.linearVelocity(); }));
        },
        [](BodyHandle& b, py::object value) {
            const quorel::Vec3 v = toVec3(value, "Body.linear_velocity");
            check(onBody(b, "Body.linear_velocity",
                         [&](auto& o) { return o.setLinearVelocity(v.x, v.y, v.z); }));
        },
        "Velocity of the body's centre, in m/s.");
    c.def_property(
        "angular_velocity",
        [](BodyHandle& b) {
            return fromVec3(onBody(b, "Body.angular_velocity", [](auto& o) { return o.angularVelocity(); }));
        },
        [](BodyHandle& b, py::object value) {
            const quorel::Vec3 w = toVec3(value, "Body.angular_velocity");
            check(onBody(b, "Body.angular_velocity",
                         [&](auto& o) { return o.setAngularVelocity(w.x, w.y, w.z); }));
        },
        "Angular velocity in rad/s about the world's axes (direction: the axis; length: the rate).");
    c.def_property_readonly(
        "mass", [](BodyHandle& b) { return onBody(b, "Body.mass", [](auto& o) { return o.mass(); }); },
        "The body's mass, in kilograms.");
    c.def(
        "set_mass",
        [](BodyHandle& b, double mass, py::object inertia) {
            // Copied into C++ doubles while the GIL is held, so the callable below uses only plain
            // numbers.
            std::vector<double> v = py::cast<std::vector<double>>(inertia);
            // Must come before the resize, which would otherwise pad 4 entries or cut 7 down to 6
            // without a word.
            if (v.size() != 3 && v.size() != 6)
                throw py::value_error(
                    "Body.set_mass(inertia=...): 3 moments (xx, yy, zz) or 6 entries (xx, yy, zz, "
                    "xy, xz, yz), not " +
                    std::to_string(v.size()));
            // Three moments mean a diagonal tensor, so the products become zero: (2, 3, 4) turns
            // into (2, 3, 4, 0, 0, 0). Six entries are left as they are.
            v.resize(6, 0.0);
            const quorel::Inertia i{v[0], v[1], v[2], v[3], v[4], v[5]};
            check(onBody(b, "Body.set_mass()", [&](auto& o) { return o.setMass(mass, i); }));
        },
        py::arg("mass"), py::arg("inertia"),
        "Sets the mass (kg) and the inertia tensor about the centre in the body's axes (kg m^2): (xx, yy, "
        "zz) "
        "or (xx, yy, zz, xy, xz, yz). Raises ValueError unless it is a rigid body's.");
    c.def_property(
        "friction",
        [](BodyHandle& b) { return onBody(b, "Body.friction", [](auto& o) { return o.friction(); }); },
        [](BodyHandle& b, double f) {
            // No range test here: the body judges the value, and check() deals with the status it
            // returns.
            check(onBody(b, "Body.friction", [&](auto& o) { return o.setFriction(f); }));
        },
        "Coulomb friction coefficient of the body's surface (no unit, >= 0; math.inf never slides). Two "
        "surfaces combine as the geometric mean.");
    c.def_property(
        "bounce", [](BodyHandle& b) { return onBody(b, "Body.bounce", [](auto& o) { return o.bounce(); }); },
        [](BodyHandle& b, double e) {
            check(onBody(b, "Body.bounce", [&](auto& o) { return o.setBounce(e); }));
        },
        "Coefficient of restitution, 0 (no bounce) to 1; two surfaces take the larger.");
    c.def_property(
        "color",
        [](BodyHandle& b) {
            // The record is taken as a copy inside use(), and the tuple is built from that copy
            // afterwards, when Python objects may be created again.
            const element_s r = onBody(b, "Body.color", [](auto& o) { return o.record(); });
            return py::make_tuple(r.couleur[0], r.couleur[1], r.couleur[2]);
        },
        [](BodyHandle& b, py::object value) {
            std::uint8_t rgb[3];
            toColor(value, rgb);
            // setColor() yields no status to check here, so toColor() is the one place in this
            // setter that can refuse the value.
            onBody(b, "Body.color", [&](auto& o) { o.setColor(rgb[0], rgb[1], rgb[2]); });
        },
        "The body's colour as (red, green, blue), 0 to 255 each.");
    c.def(
        "add_force",
        [](BodyHandle& b, py::object force, py::object at) {
            const quorel::Vec3 f = toVec3(force, "Body.add_force(force)");
            // None and (0, 0, 0) are different requests: None pushes at the centre and gives no
            // turning effect, while (0, 0, 0) is the world's origin and usually does. That is why
            // the default is None and not a point.
            if (at.is_none())
                return check(
                    onBody(b, "Body.add_force()", [&](auto& o) { return o.addForce(f.x, f.y, f.z); }));
            // Both vectors are converted before the body is entered, so a bad `at` raises without
            // the force having been added.
            const quorel::Vec3 p = toVec3(at, "Body.add_force(at)");
            check(onBody(b, "Body.add_force()",
                         [&](auto& o) { return o.addForceAt(f.x, f.y, f.z, p.x, p.y, p.z); }));
        },
        py::arg("force"), py::arg("at") = py::none(),
        "Adds a force (newtons, world axes) acting during the next step only, at the centre or at the world "
        "point `at` (metres). Add it again before each step (from World.on_step) to push for longer.");
    c.def(
        "add_torque",
        [](BodyHandle& b, py::object torque) {
            const quorel::Vec3 t = toVec3(torque, "Body.add_torque(torque)");
            check(onBody(b, "Body.add_torque()", [&](auto& o) { return o.addTorque(t.x, t.y, t.z); }));
        },
        py::arg("torque"), "Adds a torque (N m about the world's axes) acting during the next step only.");
    c.def_property_readonly(
        "bounding_radius",
        [](BodyHandle& b) {
            return onBody(b, "Body.bounding_radius", [](auto& o) { return o.boundingRadius(); });
        },
        "Radius (metres) of a sphere about the centre that holds the whole body.");
    c.def_property(
        "sleep_allowed",
        [](BodyHandle& b) {
            return onBody(b, "Body.sleep_allowed", [](auto& o) { return o.sleepAllowed(); });
        },
        [](BodyHandle& b, bool allowed) {
            onBody(b, "Body.sleep_allowed", [&](auto& o) { o.setSleepAllowed(allowed); });
        },
        "Whether the body may sleep (True by default; see World.sleep); one that may not is woken, with its "
        "island, at every step.");
    c.def_property_readonly(
        "asleep", [](BodyHandle& b) { return onBody(b, "Body.asleep", [](auto& o) { return o.asleep(); }); },
        "Whether the body sleeps now: still for a while, it is not stepped until something wakes it.");
    // Takes the Python object rather than the handle, so the class name comes from its real Python
    // type: a Box named 'crate' prints as <quorel.Box 'crate'>. The subclasses, and classes
    // derived from them in Python, need no __repr__ of their own. It uses only the stored name and
    // does not enter the world.
    c.def("__repr__", [](py::object self) {
        return "<quorel." + self.get_type().attr("__name__").cast<std::string>() + " '" +
               self.cast<BodyHandle&>().name + "'>";
    });
}

}  // namespace pyquorel
