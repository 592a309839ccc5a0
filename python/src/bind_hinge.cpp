// quorel.Hinge, and world.joints.
#include <cmath>

#include "control.h"

namespace pyquorel {

namespace {

// Counterpart of onBody() for hinges: f runs inside use() and must not touch Python objects, and
// its result comes back by value.
template <typename F>
auto onHinge(HingeHandle& h, const char* what, F&& f) {
    return h.holder->use(what, [&] { return f(*h.object); });
}

// world.joints: the joints by name; a name without its model ("elbow" for
// "arm::elbow") finds the joint when only one has it.
struct Joints {
    // Shared, so a Joints object kept in Python keeps its holder alive too.
    std::shared_ptr<Holder> holder;
};

// Looks up the exact name and gives None when there is no such joint, leaving the caller to choose
// between a second search and an error.
py::object jointObject(const std::shared_ptr<Holder>& holder, const std::string& name) {
    JointRef joint;
    if (!holder->findJoint(name, joint)) return py::none();
    return jointObject(holder, joint, name);
}

}  // namespace

// Picks the Python class from the alternative held by the variant, with no casts at run time. Each
// call makes a new handle, so two lookups of one joint give two Python objects that refer to the
// same C++ joint.
py::object jointObject(const std::shared_ptr<Holder>& holder, const JointRef& joint,
                       const std::string& name) {
    // One overload for each kind of joint. A pointer type added to JointRef that none of them
    // accepts makes std::visit fail to compile, so it cannot be forgotten silently.
    struct Make {
        // References only: the visitor lives for the single std::visit call, during which the
        // caller's arguments exist.
        const std::shared_ptr<Holder>& holder;
        const std::string& name;
        py::object operator()(quorel::Hinge* j) const { return py::cast(HingeHandle{{holder, j, name}}); }
        py::object operator()(quorel::FixedJoint* j) const {
            return py::cast(FixedJointHandle{{holder, j, name}});
        }
        py::object operator()(quorel::BallJoint* j) const {
            return py::cast(BallJointHandle{{holder, j, name}});
        }
        py::object operator()(quorel::PrismaticJoint* j) const {
            return py::cast(PrismaticJointHandle{{holder, j, name}});
        }
        py::object operator()(quorel::UniversalJoint* j) const {
            return py::cast(UniversalJointHandle{{holder, j, name}});
        }
        py::object operator()(quorel::Revolute2Joint* j) const {
            return py::cast(Revolute2JointHandle{{holder, j, name}});
        }
    };
    return std::visit(Make{holder, name}, joint);
}

// Shared checks on the two bodies of a joint. A null result is not an error: it means b was None
// and the joint holds a to the world. `what` is the class name used in messages, so "BallJoint"
// with b=3 gives "BallJoint(b=3): a quorel.Body or None".
quorel::Body* otherBody(const std::shared_ptr<Holder>& world, const BodyHandle& a, py::handle b,
                        const char* what) {
    const std::string w = what;
    if (a.holder != world) throw py::value_error(w + "(a=...): the body is of another world");
    // Must precede the type test, which would refuse None as not being a Body.
    if (b.is_none()) return nullptr;
    if (!py::isinstance<BodyHandle>(b))
        throw py::type_error(w + "(b=" + py::repr(b).cast<std::string>() + "): a quorel.Body or None");
    const BodyHandle& other = b.cast<const BodyHandle&>();
    if (other.holder != world) throw py::value_error(w + "(b=...): the body is of another world");
    // Tested on the body pointers, since separate handles may refer to the same body.
    if (other.object == a.object) throw py::value_error(w + "(a, b): a and b are the same body");
    return other.object;
}

// Joints is local to this file, so other files get one through this function. bindHinge() must
// have registered the class before it is called, or the cast fails.
py::object jointsOf(std::shared_ptr<Holder> holder) {
    return py::cast(Joints{std::move(holder)});
}

void bindHinge(py::module_& m) {
    py::class_<HingeHandle> c(m, "Hinge", R"doc(
A hinge: two bodies turning about one shared axis through one shared point,
or one body turning about an axis fixed in the world. It belongs to its
world; once the world is closed, using it raises quorel.ClosedError.)doc");
    c.def(
        py::init([](std::shared_ptr<Holder> world, BodyHandle& a, py::object b, py::object anchor,
                    py::object axis, py::object limits, const std::string& name) {
            world->checkOpen("Hinge()");
            // Refused here, before the hinge is built, rather than when it is registered at the
            // end.
            world->checkJointName(name);
            if (a.holder != world) throw py::value_error("Hinge(a=...): the body is of another world");
            BodyHandle* other = nullptr;
            if (!b.is_none()) {
                if (!py::isinstance<BodyHandle>(b))
                    throw py::type_error("Hinge(b=" + py::repr(b).cast<std::string>() +
                                         "): a quorel.Body or None");
                other = &b.cast<BodyHandle&>();
                if (other->holder != world)
                    throw py::value_error("Hinge(b=...): the body is of another world");
                if (other->object == a.object)
                    throw py::value_error("Hinge(a, b): a and b are the same body");
            }
            // These conversions read Python objects, so they are done before use() releases the
            // GIL; the callable below sees only numbers and pointers.
            const quorel::Vec3 p = toVec3(anchor, "Hinge(anchor=...)");
            const quorel::Vec3 x = toVec3(axis, "Hinge(axis=...)");
            // Catches the exactly zero vector, which has no direction, and names the Python
            // argument. Any other length, such as (0, 0, 2), is passed on to setAxis().
            if (x.x == 0 && x.y == 0 && x.z == 0)
                throw py::value_error("Hinge(axis=(0, 0, 0)): the axis is zero");
            // Placeholders that matter only when `limited` is true; without limits they are not
            // read.
            double low = 0, high = 0;
            const bool limited = !limits.is_none();
            if (limited) {
                auto l = py::cast<std::vector<double>>(limits);
                if (l.size() != 2) throw py::value_error("Hinge(limits=...): (low, high) in radians");
                low = l[0], high = l[1];
            }
            // Builds and sets up the hinge in a single use() call. A refusal at any step throws,
            // the unique_ptr destroys the hinge, and it is never registered, so Python does not
            // see a hinge with half its settings.
            auto hinge = world->use("Hinge()", [&] {
                auto made = other ? std::make_unique<quorel::Hinge>(world->world(), *a.object, *other->object)
                                  : std::make_unique<quorel::Hinge>(world->world(), *a.object);
                if (!made->ok()) throw py::value_error(made->error());
                check(made->setAnchor(p.x, p.y, p.z));
                // Set before the limits because the angle is counted from the moment the axis is
                // set; the limits then refer to that zero.
                check(made->setAxis(x.x, x.y, x.z));
                if (limited) check(made->setLimits(low, high));
                return made;
            });
            std::string given;
            // The holder takes ownership here. `given` is filled with the name the handle must
            // carry, which is why it is used below instead of `name`.
            quorel::Hinge* raw = world->addJoint(std::move(hinge), name, given);
            return HingeHandle{{world, raw, given}};
        }),
        py::arg("world"), py::arg("a"), py::arg("b") = py::none(),
        py::arg("anchor") = py::make_tuple(0.0, 0.0, 0.0), py::arg("axis") = py::make_tuple(1.0, 0.0, 0.0),
        py::arg("limits") = py::none(), py::arg("name") = "",
        "A hinge joining body a to body b (or to the world when b is None) about `axis` (world direction) "
        "through `anchor` (world point, metres), both taken from the bodies' poses now; `limits` (low, high) "
        "in radians, low <= high (any range: the angle counts every turn), stops the angle. Registered in "
        "world.joints under `name`.");
    c.def_property_readonly(
        "name", [](const HingeHandle& h) { return h.name; }, "The hinge's name in world.joints.");
    c.def_property_readonly(
        "angle", [](HingeHandle& h) { return onHinge(h, "Hinge.angle", [](auto& o) { return o.angle(); }); },
        "The angle in radians the first body has turned about the axis relative to the second (or the "
        "world) since the axis was set, counted through every turn (two turns forward read about 4 pi).");
    // Reads the same angle as the property above, under the name a caller can use without knowing
    // the kind of joint. The two need to stay in step; the label differs so that an error names
    // the property really used.
    c.def_property_readonly(
        "position",
        [](HingeHandle& h) { return onHinge(h, "Hinge.position", [](auto& o) { return o.angle(); }); },
        "The joint's position: its angle, in radians (as angle).");
    c.def_property_readonly(
        "angle_rate",
        [](HingeHandle& h) { return onHinge(h, "Hinge.angle_rate", [](auto& o) { return o.angleRate(); }); },
        "The rate the angle changes at, in rad/s.");
    // The same value as angle_rate, kept in step with it as position is with angle.
    c.def_property_readonly(
        "velocity",
        [](HingeHandle& h) { return onHinge(h, "Hinge.velocity", [](auto& o) { return o.angleRate(); }); },
        "The joint's velocity: its angle rate, in rad/s (as angle_rate).");
    c.def_property_readonly(
        "reaction",
        [](HingeHandle& h) {
            // Both vectors are copied out in one use() call, so force and torque come from the
            // same moment. The arrays are made afterwards, with the GIL held.
            const quorel::JointReaction r =
                onHinge(h, "Hinge.reaction", [](auto& o) { return o.reaction(); });
            return py::make_tuple(fromVec3(r.force), fromVec3(r.torque));
        },
        "(force, torque) the hinge applied to its first body in the last step: newtons and newton metres "
        "about the body's centre of mass, in world coordinates (a mass hanging still reads its weight "
        "upwards).");
    c.def(
        "set_limits",
        [](HingeHandle& h, double low, double high) {
            check(onHinge(h, "Hinge.set_limits()", [&](auto& o) { return o.setLimits(low, high); }));
        },
        py::arg("low"), py::arg("high"),
        "Keeps the angle between low and high (radians, low <= high, either infinite for no stop on that "
        "side; ValueError otherwise).");
    // Clearing gives no status, so there is nothing to pass to check().
    c.def(
        "clear_limits",
        [](HingeHandle& h) { onHinge(h, "Hinge.clear_limits()", [](auto& o) { o.clearLimits(); }); },
        "Removes the stops.");
    c.def(
        "set_motor",
        [](HingeHandle& h, double speed, double maxTorque) {
            check(onHinge(h, "Hinge.set_motor()", [&](auto& o) { return o.setMotor(speed, maxTorque); }));
        },
        py::arg("speed"), py::arg("max_torque"),
        "Drives the hinge towards angular speed `speed` (rad/s) with at most `max_torque` (N m); a "
        "max_torque "
        "of 0 turns the motor off.");
    defineControls(c, "Hinge", "rad", "N m");
    c.def_property(
        "color",
        [](HingeHandle& h) {
            const element_s r = onHinge(h, "Hinge.color", [](auto& o) { return o.record(); });
            return py::make_tuple(r.couleur[0], r.couleur[1], r.couleur[2]);
        },
        [](HingeHandle& h, py::object value) {
            std::uint8_t rgb[3];
            // Converted first, outside use(), so a bad colour raises before the hinge is entered.
            toColor(value, rgb);
            onHinge(h, "Hinge.color", [&](auto& o) { o.setColor(rgb[0], rgb[1], rgb[2]); });
        },
        "The colour the hinge is drawn in, as (red, green, blue).");
    c.def("__repr__", [](const HingeHandle& h) { return "<quorel.Hinge '" + h.name + "'>"; });

    py::class_<Joints> j(m, "Joints", "A world's joints by name (World.joints).");
    // Tries the exact name, then the part after the model. A joint registered plainly as "elbow"
    // thus wins over "arm::elbow", and the short form never hides a full name.
    j.def("__getitem__", [](Joints& js, const std::string& name) {
        // Asked outright so that a closed world is reported as such, before a failed lookup could
        // turn it into a KeyError.
        js.holder->checkOpen("World.joints");
        py::object found = jointObject(js.holder, name);
        if (!found.is_none()) return found;
        std::string match;
        int matches = 0;
        for (const std::string& n : js.holder->jointNames()) {
            // Cuts at the last "::", so "a::b::elbow" answers to "elbow" but not to "b::elbow".
            // For "arm::elbow" at is 3, and the comparison starts at 5, just after the colons, and
            // runs to the end, so "elb" does not match.
            const auto at = n.rfind("::");
            if (at != std::string::npos && n.compare(at + 2, std::string::npos, name) == 0)
                match = n, ++matches;
        }
        // The lookup is repeated with the full name, so the handle for joints["elbow"] is named
        // "arm::elbow". With "arm::elbow" and "leg::elbow" both present, matches is 2 and the
        // error asks for the model instead of picking one.
        if (matches == 1) return jointObject(js.holder, match);
        throw py::key_error(matches ? "joint '" + name +
                                          "' is in several models: give its model ('model::" + name + "')"
                                    : "no joint named '" + name + "'");
    });
    j.def("__len__", [](Joints& js) { return js.holder->jointNames().size(); });
    j.def("__contains__", [](Joints& js, const std::string& name) {
        JointRef found;
        return js.holder->findJoint(name, found);
    });
    j.def("keys", [](Joints& js) { return js.holder->jointNames(); });
    // Iterates over names gathered when the loop starts, so joints added during the loop do not
    // show up in it.
    j.def("__iter__", [](Joints& js) { return py::iter(py::cast(js.holder->jointNames())); });
}

}  // namespace pyquorel
