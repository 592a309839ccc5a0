// What the Python classes of the joints of two angular axes (universal,
// revolute2) share: their constructor, angles by axis, stops, motors and
// controls by axis.
#pragma once

#include "control.h"

namespace pyquorel {

// Binds class `cls` of handle H over joint J (setAnchor, setAxes,
// angle(axis)...); `doc` is its docstring, `axesDoc` says what the two
// axes are.
template <typename H, typename J>
void bindTwoAxes(py::module_& m, const std::string& cls, const char* doc, const std::string& axesDoc) {
    // The lambdas below outlive this call, so they capture `cls` by value; a reference would
    // dangle once the caller's string is gone.
    py::class_<H> c(m, cls.c_str(), doc);
    c.def(
        py::init([cls](std::shared_ptr<Holder> world, BodyHandle& a, py::object b, py::object anchor,
                       py::object axis1, py::object axis2, const std::string& name) {
            const std::string made = cls + "()";
            // A closed world is reported before any argument is looked at, and a refused name
            // before the joint is made, so neither leaves a half-built joint behind.
            world->checkOpen(made.c_str());
            world->checkJointName(name);
            quorel::Body* other = otherBody(world, a, b, cls.c_str());
            // The vectors are read from Python here, while the GIL is held; the lambda given to
            // use() runs without it and so works on plain C++ values alone.
            const quorel::Vec3 p = toVec3(anchor, (cls + "(anchor=...)").c_str());
            const quorel::Vec3 x = toVec3(axis1, (cls + "(axis1=...)").c_str());
            const quorel::Vec3 y = toVec3(axis2, (cls + "(axis2=...)").c_str());
            // use() checks again that the world is open, since another thread may close it once
            // the GIL is released. A throw inside the lambda destroys `j` before use() lets go of
            // `alive`, so a refused joint is freed while its world still exists.
            auto joint = world->use(made.c_str(), [&] {
                // A null `other` selects the constructor that takes one body, which joins `a` to
                // the world.
                auto j = other ? std::make_unique<J>(world->world(), *a.object, *other)
                               : std::make_unique<J>(world->world(), *a.object);
                // py::value_error is an ordinary C++ exception that pybind11 turns into a Python
                // one later, with the GIL held, so it may be thrown here without it.
                if (!j->ok()) throw py::value_error(j->error());
                check(j->setAnchor(p.x, p.y, p.z));
                const quorel::Status s = j->setAxes(x.x, x.y, x.z, y.x, y.y, y.z);
                if (!s.ok()) throw py::value_error(made + ": " + s.message());
                return j;
            });
            std::string given;
            // Ownership passes to the holder, and `raw` stays valid until the world is closed.
            // `given` receives the name registered: with an empty `name` and three joints already
            // there, it is "joint3".
            J* raw = world->addJoint(std::move(joint), name, given);
            // The handle's shared pointer keeps the Holder alive, not the world open: after
            // close() `raw` must not be followed, which is why the methods below reach the object
            // through use(), which throws ClosedError first.
            return H{{world, raw, given}};
        }),
        py::arg("world"), py::arg("a"), py::arg("b") = py::none(),
        py::arg("anchor") = py::make_tuple(0.0, 0.0, 0.0), py::arg("axis1") = py::make_tuple(1.0, 0.0, 0.0),
        py::arg("axis2") = py::make_tuple(0.0, 1.0, 0.0), py::arg("name") = "",
        ("Joins body a to body b (or to the world when b is None) at `anchor` (a world point, metres) about "
         "`axis1` and `axis2` (world directions, not parallel), from the bodies' poses now. " +
         axesDoc + " Registered in world.joints under `name`.")
            .c_str());
    c.def_property_readonly(
        "name", [](const H& h) { return h.name; }, "The joint's name in world.joints.");
    c.def(
        "angle",
        [cls](H& h, int axis) {
            // The axis is checked with the GIL held, before any wait for the world's locks.
            checkAxis(axis, cls + ".angle()");
            // The temporary message string lives until the whole expression ends, so the pointer
            // use() receives stays valid throughout the call.
            return h.holder->use((cls + ".angle()").c_str(), [&] { return h.object->angle(axis); });
        },
        py::arg("axis"), "The angle about axis 0 or 1, in radians, counted through every turn.");
    c.def(
        "angle_rate",
        [cls](H& h, int axis) {
            checkAxis(axis, cls + ".angle_rate()");
            return h.holder->use((cls + ".angle_rate()").c_str(), [&] { return h.object->angleRate(axis); });
        },
        py::arg("axis"), "The rate of the angle about axis 0 or 1, in rad/s.");
    c.def_property_readonly(
        "positions",
        [cls](H& h) {
            // Both angles are read under a single use(), so the world cannot be closed between
            // them; pybind11 makes the tuple from the pair after use() has returned and the GIL is
            // held again.
            return h.holder->use((cls + ".positions").c_str(),
                                 [&] { return std::make_pair(h.object->angle(0), h.object->angle(1)); });
        },
        "Both angles, (axis 0, axis 1), in radians.");
    c.def_property_readonly(
        "velocities",
        [cls](H& h) {
            return h.holder->use((cls + ".velocities").c_str(), [&] {
                return std::make_pair(h.object->angleRate(0), h.object->angleRate(1));
            });
        },
        "Both angles' rates, (axis 0, axis 1), in rad/s.");
    c.def(
        "set_limits",
        [cls](H& h, int axis, double low, double high) {
            checkAxis(axis, cls + ".set_limits()");
            // The status is carried out of use() and examined afterwards, so that the message can
            // name the axis: a refusal on axis 1 reads "set_limits(axis=1): " after the class
            // name, then the library's reason.
            const quorel::Status s = h.holder->use((cls + ".set_limits()").c_str(),
                                                   [&] { return h.object->setLimits(axis, low, high); });
            if (!s.ok())
                throw py::value_error(cls + ".set_limits(axis=" + std::to_string(axis) + "): " + s.message());
        },
        py::arg("axis"), py::arg("low"), py::arg("high"),
        "Keeps the angle about the axis between low and high radians (low <= high, either infinite for no "
        "stop on that side); ValueError otherwise.");
    c.def(
        "clear_limits",
        [cls](H& h, int axis) {
            checkAxis(axis, cls + ".clear_limits()");
            h.holder->use((cls + ".clear_limits()").c_str(), [&] { h.object->clearLimits(axis); });
        },
        py::arg("axis"), "Removes the stops of the axis.");
    c.def(
        "set_motor",
        [cls](H& h, int axis, double speed, double maxTorque) {
            checkAxis(axis, cls + ".set_motor()");
            // check() is outside use() and so runs with the GIL back; it raises the status's
            // message without the method's name in front.
            check(h.holder->use((cls + ".set_motor()").c_str(),
                                [&] { return h.object->setMotor(axis, speed, maxTorque); }));
        },
        py::arg("axis"), py::arg("speed"), py::arg("max_torque"),
        "Drives the axis towards `speed` (rad/s) with at most `max_torque` (N m); 0 turns the motor off. "
        "Replaces a position target.");
    c.def(
        "control",
        [cls](H& h, int axis) {
            checkAxis(axis, cls + ".control()");
            return h.holder->use((cls + ".control()").c_str(), [&] { return controlOf(*h.object, axis); });
        },
        py::arg("axis"),
        "The axis's control, as a quorel.JointControl (a copy); angles in rad, forces in N m.");
    c.def(
        "set_control",
        [cls](H& h, int axis, py::object control, const py::kwargs& settings) {
            // `what` is built before the axis is checked so that it already holds the number
            // passed: for axis 2 it ends in "set_control(axis=2)".
            const std::string what = cls + ".set_control(axis=" + std::to_string(axis) + ")";
            checkAxis(axis, what);
            // There is no use() around this call, because `control` and `settings` are Python
            // objects and may be read only with the GIL held.
            setControlFromPython(h, axis, control, settings, what);
        },
        py::arg("axis"), py::arg("control") = py::none(),
        "Sets the axis's control from `control` (a quorel.JointControl) when given, else from what it has, "
        "with the keyword settings changed (kp=, kd=, position_target=...). ValueError naming what the "
        "joint refuses (nothing then changes).");
    c.def(
        "set_target",
        [cls](H& h, int axis, py::object target, py::object kp, py::object kd) {
            const std::string what = cls + ".set_target(axis=" + std::to_string(axis) + ")";
            checkAxis(axis, what);
            // The target and gains are passed on as Python objects, still under the GIL, so that
            // None (not given) stays distinct from a number such as 0.
            setTarget(h, axis, target, kp, kd, what);
        },
        py::arg("axis"), py::arg("target"), py::arg("kp") = py::none(), py::arg("kd") = py::none(),
        "Holds the axis at `target` radians with the PD servo (None: no target), with gains kp (N m/rad) "
        "and kd (N m s/rad) when given; a number turns the axis's motor off.");
    c.def_property(
        "color",
        [cls](H& h) {
            // The record is taken by value inside use(); the tuple is made after it, since
            // creating Python objects needs the GIL.
            const element_s r = h.holder->use((cls + ".color").c_str(), [&] { return h.object->record(); });
            return py::make_tuple(r.couleur[0], r.couleur[1], r.couleur[2]);
        },
        [cls](H& h, py::object value) {
            std::uint8_t rgb[3];
            // Converted before use(), while the GIL is held; if the value is refused by an
            // exception, the joint's colour is left as it was.
            toColor(value, rgb);
            h.holder->use((cls + ".color").c_str(), [&] { h.object->setColor(rgb[0], rgb[1], rgb[2]); });
        },
        "The colour the joint is drawn in, as (red, green, blue).");
    // Uses only the captured class name and the handle's copy of the joint's name, so printing a
    // joint of a closed world does not raise.
    c.def("__repr__", [cls](const H& h) { return "<quorel." + cls + " '" + h.name + "'>"; });
}

}  // namespace pyquorel
