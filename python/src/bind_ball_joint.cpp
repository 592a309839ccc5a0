// quorel.BallJoint.
#include "control.h"

namespace pyquorel {

namespace {

// Exposes ball joints to Python through handles that carry a holder, a bare joint pointer and a
// name. The constructor builds a joint, hands it to the world and keeps the pointer; later cone,
// control-reading and colour calls reach the joint through onBall(), while control writes go
// through setControlFromPython(). onBall() dereferences the pointer only inside the callback given
// to use(), so a call that use() refuses never touches the joint. Its plain auto return type drops
// references, so callers get values rather than views into the joint.
template <typename F>
auto onBall(BallJointHandle& h, const char* what, F&& f) {
    return h.holder->use(what, [&] { return f(*h.object); });
}

}  // namespace

void bindBallJoint(py::module_& m) {
    py::class_<BallJointHandle> c(m, "BallJoint", R"doc(
A ball joint: two bodies keeping one point in common and turning freely
about it, or one body turning about a point fixed in the world. It has no
one position: world.joint_positions() leaves it out. It belongs to its
world; once the world is closed, using it raises quorel.ClosedError.)doc");
    c.def(
        py::init([](std::shared_ptr<Holder> world, BodyHandle& a, py::object b, py::object anchor,
                    const std::string& name) {
            // The world and the name are checked before anything is built, so a refused name
            // leaves no joint to undo.
            world->checkOpen("BallJoint()");
            world->checkJointName(name);
            quorel::Body* other = otherBody(world, a, b, "BallJoint");
            const quorel::Vec3 p = toVec3(anchor, "BallJoint(anchor=...)");
            auto joint = world->use("BallJoint()", [&] {
                // A null `other` selects the constructor that takes one body, which ties `a` to
                // the world.
                auto made = other ? std::make_unique<quorel::BallJoint>(world->world(), *a.object, *other)
                                  : std::make_unique<quorel::BallJoint>(world->world(), *a.object);
                // ok() is tested before the anchor is set. A throw here destroys the joint through
                // `made`, before addJoint() has registered it.
                if (!made->ok()) throw py::value_error(made->error());
                check(made->setAnchor(p.x, p.y, p.z));
                return made;
            });
            // Ownership moves to the world, and `raw` only points at the joint. The handle stores
            // `given`, filled in by addJoint(), rather than `name`, which is empty by default.
            std::string given;
            quorel::BallJoint* raw = world->addJoint(std::move(joint), name, given);
            return BallJointHandle{{world, raw, given}};
        }),
        py::arg("world"), py::arg("a"), py::arg("b") = py::none(),
        py::arg("anchor") = py::make_tuple(0.0, 0.0, 0.0), py::arg("name") = "",
        "A ball joint holding body a to body b (or to the world when b is None) at `anchor` (a world point, "
        "metres, from the bodies' poses now). Registered in world.joints under `name`.");
    c.def_property_readonly(
        "name", [](const BallJointHandle& h) { return h.name; }, "The joint's name in world.joints.");
    c.def(
        "set_cone",
        [](BallJointHandle& h, py::object direction, double halfAngle) {
            const quorel::Vec3 d = toVec3(direction, "BallJoint.set_cone(direction=...)");
            // The status leaves use() first and is checked outside it.
            check(onBall(h, "BallJoint.set_cone()",
                         [&](auto& o) { return o.setCone(d.x, d.y, d.z, halfAngle); }));
        },
        py::arg("direction"), py::arg("half_angle"),
        "Keeps the bodies within a cone: `direction` (world, fixed from now on in both bodies) stays within "
        "`half_angle` radians (0 < half_angle < pi) of itself. ValueError on a zero direction or an angle "
        "out of range.");
    c.def(
        "clear_cone",
        [](BallJointHandle& h) { onBall(h, "BallJoint.clear_cone()", [](auto& o) { o.clearCone(); }); },
        "Removes the cone.");
    c.def_property(
        "control",
        [](BallJointHandle& h) {
            return onBall(h, "BallJoint.control", [](auto& o) { return o.control(); });
        },
        [](BallJointHandle& h, py::object value) {
            // Assignment shares set_control()'s path, with empty keyword settings.
            setControlFromPython(h, 0, value, py::kwargs(), "BallJoint.control");
        },
        "Friction (N m) and damping (N m s/rad) about every axis and the cone's stop bounce and softness, as "
        "a quorel.JointControl (a copy); a motor, a position target or a spring is refused (ValueError).");
    c.def(
        "set_control",
        [](BallJointHandle& h, py::object control, const py::kwargs& settings) {
            setControlFromPython(h, 0, control, settings, "BallJoint.set_control()");
        },
        py::arg("control") = py::none(),
        "Sets the control from `control` when given, else from what the joint has, with the keyword "
        "settings changed (friction=, damping=, stop_bounce=...). ValueError naming what the joint refuses.");
    c.def_property(
        "color",
        [](BallJointHandle& h) {
            // The colour is read back from the joint's drawing record, whose three bytes become
            // Python integers from 0 to 255.
            const element_s r = onBall(h, "BallJoint.color", [](auto& o) { return o.record(); });
            return py::make_tuple(r.couleur[0], r.couleur[1], r.couleur[2]);
        },
        [](BallJointHandle& h, py::object value) {
            // The value is converted before the joint is reached, so a bad colour leaves the old
            // one in place.
            std::uint8_t rgb[3];
            toColor(value, rgb);
            onBall(h, "BallJoint.color", [&](auto& o) { o.setColor(rgb[0], rgb[1], rgb[2]); });
        },
        "The colour the joint is drawn in, as (red, green, blue).");
    // Reads only the handle's own name, without use(), so it does not depend on the world being
    // open.
    c.def("__repr__", [](const BallJointHandle& h) { return "<quorel.BallJoint '" + h.name + "'>"; });
}

}  // namespace pyquorel
