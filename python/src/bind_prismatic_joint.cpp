// quorel.PrismaticJoint.
#include "control.h"

namespace pyquorel {

namespace {

// Binds a sliding joint between two bodies, or between a body and the world. The constructor
// converts and checks the Python arguments, builds and configures the joint under the world's
// use(), then gives it to the world and returns a handle. Later calls go through onSlider(), which
// runs a function on the joint inside use() under a label naming the Python member, and passes the
// result back by value. Setters that can fail hand that result to check().
template <typename F>
auto onSlider(PrismaticJointHandle& h, const char* what, F&& f) {
    return h.holder->use(what, [&] { return f(*h.object); });
}

}  // namespace

void bindPrismaticJoint(py::module_& m) {
    py::class_<PrismaticJointHandle> c(m, "PrismaticJoint", R"doc(
A prismatic joint (a slider): the first body slides, without turning, along
an axis relative to the second body (or the world): a gripper's finger, a
linear stage. Positions in metres, forces in newtons. It belongs to its
world; once the world is closed, using it raises quorel.ClosedError.)doc");
    c.def(
        py::init([](std::shared_ptr<Holder> world, BodyHandle& a, py::object b, py::object axis,
                    py::object anchor, py::object limits, const std::string& name) {
            // A closed world or an unacceptable name is refused first, before a joint exists that
            // would have to be undone.
            world->checkOpen("PrismaticJoint()");
            world->checkJointName(name);
            quorel::Body* other = otherBody(world, a, b, "PrismaticJoint");
            const quorel::Vec3 x = toVec3(axis, "PrismaticJoint(axis=...)");
            if (x.x == 0 && x.y == 0 && x.z == 0)
                throw py::value_error("PrismaticJoint(axis=(0, 0, 0)): the axis is zero");
            // Whether an anchor was given is kept apart from its value, because (0, 0, 0) is a
            // valid anchor and also what p starts as.
            const bool anchored = !anchor.is_none();
            quorel::Vec3 p{};
            if (anchored) p = toVec3(anchor, "PrismaticJoint(anchor=...)");
            double low = 0, high = 0;
            // limitsFrom() fills low and high and returns whether there are limits to set; without
            // them the zeros are not used.
            const bool limited = limitsFrom(limits, "PrismaticJoint()", low, high);
            auto joint = world->use("PrismaticJoint()", [&] {
                // A null other means that the joint is held by the world, which has a constructor
                // of its own.
                auto made = other
                                ? std::make_unique<quorel::PrismaticJoint>(world->world(), *a.object, *other)
                                : std::make_unique<quorel::PrismaticJoint>(world->world(), *a.object);
                if (!made->ok()) throw py::value_error(made->error());
                // The axis goes in before the limits because they bound the position, which counts
                // from the moment the axis is set. With limits (0, 0.04) the body can slide 4 cm
                // along the axis from its pose at construction. If a check throws, the unique_ptr
                // destroys the half-configured joint, which the world has not yet received.
                check(made->setAxis(x.x, x.y, x.z));
                if (anchored) check(made->setAnchor(p.x, p.y, p.z));
                if (limited) check(made->setLimits(low, high));
                return made;
            });
            std::string given;
            // Ownership moves to the world here, and the raw pointer that comes back is for the
            // handle. The handle takes its name from given, which addJoint() fills, and not from
            // the name argument.
            quorel::PrismaticJoint* raw = world->addJoint(std::move(joint), name, given);
            return PrismaticJointHandle{{world, raw, given}};
        }),
        py::arg("world"), py::arg("a"), py::arg("b") = py::none(),
        py::arg("axis") = py::make_tuple(1.0, 0.0, 0.0), py::arg("anchor") = py::none(),
        py::arg("limits") = py::none(), py::arg("name") = "",
        "A slider letting body a slide along `axis` (a world direction, from the bodies' poses now) relative "
        "to body b (or the world when b is None); `anchor` (world point, metres; a's centre when None) is "
        "where it is drawn; `limits` (low, high) in metres stops the travel. Registered in world.joints "
        "under `name`.");
    c.def_property_readonly(
        "name", [](const PrismaticJointHandle& h) { return h.name; }, "The joint's name in world.joints.");
    c.def_property_readonly(
        "position",
        [](PrismaticJointHandle& h) {
            return onSlider(h, "PrismaticJoint.position", [](auto& o) { return o.position(); });
        },
        "How far the first body has slid along the axis relative to the second (or the world) since the "
        "axis was set, in metres.");
    c.def_property_readonly(
        "velocity",
        [](PrismaticJointHandle& h) {
            return onSlider(h, "PrismaticJoint.velocity", [](auto& o) { return o.positionRate(); });
        },
        "The rate of the position, in m/s.");
    c.def(
        "set_limits",
        [](PrismaticJointHandle& h, double low, double high) {
            // The status leaves use() first and is checked outside it.
            check(
                onSlider(h, "PrismaticJoint.set_limits()", [&](auto& o) { return o.setLimits(low, high); }));
        },
        py::arg("low"), py::arg("high"),
        "Keeps the position between low and high metres (low <= high, either infinite for no stop on that "
        "side; ValueError otherwise).");
    c.def(
        "clear_limits",
        [](PrismaticJointHandle& h) {
            onSlider(h, "PrismaticJoint.clear_limits()", [](auto& o) { o.clearLimits(); });
        },
        "Removes the stops.");
    c.def(
        "set_motor",
        [](PrismaticJointHandle& h, double speed, double maxForce) {
            check(onSlider(h, "PrismaticJoint.set_motor()",
                           [&](auto& o) { return o.setMotor(speed, maxForce); }));
        },
        py::arg("speed"), py::arg("max_force"),
        "Drives the slider towards `speed` (m/s) with at most `max_force` (N); 0 turns the motor off. "
        "Replaces a position target.");
    // Adds the controls shared with other joints, labelled with this joint's units: metres and
    // newtons.
    defineControls(c, "PrismaticJoint", "m", "N");
    c.def_property(
        "color",
        [](PrismaticJointHandle& h) {
            // The record is copied out inside use(), so the tuple is built from the copy without
            // touching the joint again.
            const element_s r = onSlider(h, "PrismaticJoint.color", [](auto& o) { return o.record(); });
            return py::make_tuple(r.couleur[0], r.couleur[1], r.couleur[2]);
        },
        [](PrismaticJointHandle& h, py::object value) {
            std::uint8_t rgb[3];
            // Conversion comes first, so a bad colour raises before the joint is reached.
            toColor(value, rgb);
            onSlider(h, "PrismaticJoint.color", [&](auto& o) { o.setColor(rgb[0], rgb[1], rgb[2]); });
        },
        "The colour the joint is drawn in, as (red, green, blue).");
    c.def("__repr__",
          [](const PrismaticJointHandle& h) { return "<quorel.PrismaticJoint '" + h.name + "'>"; });
}

}  // namespace pyquorel
