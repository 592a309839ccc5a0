// quorel.World's solver, sleep and contact settings, its saved states and
// its queries (contacts, rays), with quorel.SavedState, quorel.Contact and
// quorel.RayHit.
#include <cmath>
#include <unordered_map>

#include "handles.h"

namespace pyquorel {

namespace {

// A contact of the last step as Python sees it: the bodies as their Python
// objects (None for a fixed shape or a plane).
struct PyContact {
    // Owned references, so the bodies' objects live as long as Python keeps the contact. Copying
    // or dropping them needs the GIL, which is why a PyContact is filled after use() has returned.
    py::object a, b;
    quorel::Vec3 position, normal, force;
    double depth = 0;
    // Tells a force of zero from one that was not measured: when false, the Python property gives
    // None and not the vector.
    bool hasForce = false;
};

// The Python form of a ray's hit. It needs no flag for a miss, as cast_ray returns None then and
// makes no PyRayHit.
struct PyRayHit {
    py::object body;
    quorel::Vec3 position, normal;
    double distance = 0;
};

// The inverse of solverOf. The default branch serves Automatic, so a solver added to the enum
// would be reported as "automatic" until it has a case here, and could not be chosen by name until
// solverOf knows it.
const char* solverName(quorel::Solver s) {
    switch (s) {
        case quorel::Solver::Exact:
            return "exact";
        case quorel::Solver::Iterative:
            return "iterative";
        default:
            return "automatic";
    }
}

// The solver named `name`; ValueError naming it otherwise.
quorel::Solver solverOf(const std::string& name, const char* what) {
    // The names are compared exactly, so "Exact" with a capital is refused.
    if (name == "automatic") return quorel::Solver::Automatic;
    if (name == "exact") return quorel::Solver::Exact;
    if (name == "iterative") return quorel::Solver::Iterative;
    throw py::value_error(std::string(what) + ": solver '" + name +
                          "' is none of 'automatic', 'exact', 'iterative'");
}

// Writes a number the way Python does, with the shortest digits that read back as the same value:
// 1e-07 stays "1e-07", where std::to_string would give "0.000000". It makes a Python object, so
// the caller must hold the GIL.
std::string repr(double v) {
    return py::repr(py::float_(v)).cast<std::string>();
}

// Raises ValueError naming the setting unless the values are in range.
void checkPhysics(const quorel::WorldDef& d, const char* what) {
    // Always throws, so the checks below run in order and the first bad setting is the one
    // reported.
    auto fail = [&](const std::string& name, const std::string& value, const char* range) {
        throw py::value_error(std::string(what) + ": " + name + "=" + value + " " + range);
    };
    if (d.iterations < 1 || d.iterations > 100000)
        fail("iterations", std::to_string(d.iterations), "is not from 1 to 100000");
    // The accepted range is spelled out and negated, so NaN is refused too, while 0 and 1
    // themselves pass.
    if (!(std::isfinite(d.errorReduction) && d.errorReduction >= 0 && d.errorReduction <= 1))
        fail("error_reduction", repr(d.errorReduction), "is not from 0 to 1");
    if (!(std::isfinite(d.constraintMixing) && d.constraintMixing >= 0))
        fail("constraint_mixing", repr(d.constraintMixing), "is not finite and 0 or more");
    // Paired with their Python argument names for the message. They are checked even when sleep is
    // off, since World.sleep can turn it on later and keeps these values.
    const std::pair<const char*, double> sleep[] = {{"sleep_window", d.sleep.window},
                                                    {"sleep_displacement", d.sleep.displacement},
                                                    {"sleep_pile_speed", d.sleep.pileSpeed},
                                                    {"sleep_pile_displacement", d.sleep.pileDisplacement}};
    for (const auto& [name, value] : sleep)
        if (!(std::isfinite(value) && value > 0)) fail(name, repr(value), "is not finite and greater than 0");
}

// The Python object of each body of the world, by its library object.
std::unordered_map<const quorel::Body*, py::object> bodyObjects(const std::shared_ptr<Holder>& h) {
    // Makes an object for every body of the world, not only those a query met, so its cost grows
    // with the world. It creates Python objects and is therefore called with the GIL held, outside
    // use().
    std::unordered_map<const quorel::Body*, py::object> out;
    for (const auto& b : h->bodies()) out.emplace(b.object, bodyObject(h, b.object, b.name));
    return out;
}

py::object lookUp(const std::unordered_map<const quorel::Body*, py::object>& bodies, const quorel::Body* b) {
    // The library reports a fixed shape or a plane as a null body, which becomes None.
    if (!b) return py::none();
    auto it = bodies.find(b);
    // The pointer serves only as a key and is not followed, so a body no longer listed when the
    // map was built gives None and not a stale access.
    return it == bodies.end() ? py::none() : it->second;
}

}  // namespace

// Gathers the arguments of World's constructor into one definition and refuses bad values before
// any world is made. Gravity, time step and solver name are dealt with on the way; the ranges are
// left to checkPhysics, which set_solver() uses as well.
quorel::WorldDef worldDef(py::object gravity, double timeStep, const std::string& solver, int iterations,
                          double errorReduction, double constraintMixing, bool sleep, double sleepWindow,
                          double sleepDisplacement, double sleepPileSpeed, double sleepPileDisplacement,
                          bool contactForces) {
    quorel::WorldDef def;
    def.gravity = toVec3(gravity, "World(gravity=...)");
    // Both limits are themselves accepted; NaN and infinity are turned away by isfinite.
    if (!(std::isfinite(timeStep) && timeStep >= quorel::MIN_STEP_SECONDS &&
          timeStep <= quorel::MAX_STEP_SECONDS))
        throw py::value_error("World(time_step=" + repr(timeStep) +
                              "): the step must be from 1e-06 to 1e+09 seconds");
    def.timeStep = timeStep;
    def.solver = solverOf(solver, "World()");
    def.iterations = iterations;
    def.errorReduction = errorReduction;
    def.constraintMixing = constraintMixing;
    def.sleep.enabled = sleep;
    def.sleep.window = sleepWindow;
    def.sleep.displacement = sleepDisplacement;
    def.sleep.pileSpeed = sleepPileSpeed;
    def.sleep.pileDisplacement = sleepPileDisplacement;
    def.contactForces = contactForces;
    // Comes after the assignments because it reads the values from `def`; any earlier it would
    // test the defaults.
    checkPhysics(def, "World()");
    return def;
}

// Called by bindWorld with the World class it is still building: registers the helper classes in
// the module, then adds the members that return or take them to `c`.
void bindWorldPhysics(py::module_& m, py::class_<Holder, std::shared_ptr<Holder>>& c) {
    // No constructor is bound, so Python code gets a state from save_state() and cannot make an
    // empty one.
    py::class_<quorel::SavedState>(m, "SavedState", R"doc(
The state of a world at one moment, from World.save_state(), to give back to
World.restore_state() of the same world. Opaque and immutable; copies are
cheap.)doc")
        .def_property_readonly("steps", &quorel::SavedState::steps,
                               "The number of steps the world had run when it was saved.")
        .def_property_readonly("bodies", &quorel::SavedState::bodies, "The number of bodies it holds.")
        .def("__repr__", [](const quorel::SavedState& s) {
            return "<quorel.SavedState " + std::to_string(s.bodies()) + " bodies, step " +
                   std::to_string(s.steps()) + ">";
        });

    py::class_<PyContact>(m, "Contact", "One contact point the solver used in the last step.")
        .def_readonly("a", &PyContact::a, "The body pushed along the normal.")
        .def_readonly("b", &PyContact::b, "The other body, or None for a fixed shape or a plane.")
        .def_property_readonly(
            "position", [](const PyContact& k) { return fromVec3(k.position); }, "The point, in metres.")
        .def_property_readonly(
            "normal", [](const PyContact& k) { return fromVec3(k.normal); },
            "The unit normal, from b towards a.")
        .def_readonly("depth", &PyContact::depth,
                      "How deep the shapes overlapped before the step, in metres.")
        .def_property_readonly(
            "force",
            [](const PyContact& k) -> py::object {
                // The declared return type py::object is what lets None and the array come out of
                // the same lambda.
                if (!k.hasForce) return py::none();
                return fromVec3(k.force);
            },
            "The force on a during the step, in newtons (b had the opposite one); None unless the world "
            "measures contact forces.")
        .def("__repr__",
             [](const PyContact& k) { return "<quorel.Contact depth=" + std::to_string(k.depth) + " m>"; });

    py::class_<PyRayHit>(m, "RayHit", "The first thing a ray meets (World.cast_ray()).")
        .def_readonly("body", &PyRayHit::body, "The body met, or None for a fixed shape or a plane.")
        .def_property_readonly(
            "position", [](const PyRayHit& r) { return fromVec3(r.position); }, "Where, in metres.")
        .def_property_readonly(
            "normal", [](const PyRayHit& r) { return fromVec3(r.normal); },
            "The surface's unit normal there, facing the ray's origin.")
        .def_readonly("distance", &PyRayHit::distance, "From the origin to the hit, in metres.")
        .def("__repr__", [](const PyRayHit& r) {
            return "<quorel.RayHit distance=" + std::to_string(r.distance) + " m>";
        });

    c.def_property_readonly(
        "solver",
        [](Holder& h) { return solverName(h.use("World.solver", [&] { return h.world().solver(); })); },
        "How constraints are solved: 'automatic' (each island by the solver that suits it), 'exact' or "
        "'iterative'.");
    c.def_property_readonly(
        "iterations",
        [](Holder& h) { return h.use("World.iterations", [&] { return h.world().iterations(); }); },
        "The iterations of the iterative solver.");
    c.def(
        "set_solver",
        [](Holder& h, const std::string& solver, int iterations) {
            // A definition used only to carry the two values through checkPhysics. Its other
            // fields keep their defaults, which therefore have to pass the same checks, or every
            // call would raise.
            quorel::WorldDef d;
            d.solver = solverOf(solver, "World.set_solver()");
            d.iterations = iterations;
            checkPhysics(d, "World.set_solver()");
            // Solver and iterations are set by one call, and the status is looked at once use()
            // has returned.
            check(h.use("World.set_solver()", [&] { return h.world().setSolver(d.solver, d.iterations); }));
        },
        py::arg("solver"), py::arg("iterations") = quorel::DEFAULT_SOLVER_ITERATIONS,
        "Sets the solver ('automatic', 'exact', 'iterative') and its iterations (1 to 100000) from the next "
        "step on. Raises ValueError, changing nothing, on another value.");
    c.def_property(
        "sleep", [](Holder& h) { return h.use("World.sleep", [&] { return h.world().sleep().enabled; }); },
        [](Holder& h, bool enabled) {
            check(h.use("World.sleep", [&] {
                // The present settings are read, changed in one field and written back within a
                // single use(): the window and the limits are kept, and no other thread's change
                // can fall between the read and the write.
                quorel::SleepSettings s = h.world().sleep();
                s.enabled = enabled;
                return h.world().setSleep(s);
            }));
        },
        "Whether bodies may sleep (still bodies stop being stepped until something wakes them); "
        "assigning False wakes every body at the next step.");
    c.def(
        "set_contact_forces",
        [](Holder& h, bool measured) {
            h.use("World.set_contact_forces()", [&] { h.world().setContactForces(measured); });
        },
        py::arg("measured"),
        "Whether the force of each contact is measured (Contact.force) from the next step on: a few per "
        "cent of a pile's step.");
    c.def(
        "save_state",
        [](Holder& h) { return h.use("World.save_state()", [&] { return h.world().saveState(); }); },
        R"doc(
The world's state now, as a quorel.SavedState: the step count, every body's
pose, velocities, pending forces and sleep, the hinges' motors and stops.
Stepping on from restore_state() of it gives the same trajectory, to the
bit, as stepping on from now, while no other world steps at the same time
in the process.)doc");
    c.def(
        "restore_state",
        [](Holder& h, const quorel::SavedState& s) {
            check(h.use("World.restore_state()", [&] { return h.world().restoreState(s); }));
        },
        py::arg("state"),
        "Puts the world back into a state save_state() gave. Raises ValueError, changing nothing, for a "
        "state of another world, or when bodies or hinges were added or removed since.");
    c.def(
        "reset", [](Holder& h) { check(h.use("World.reset()", [&] { return h.world().reset(); })); },
        "Puts the world back into the state it had before its first step. Raises ValueError, changing "
        "nothing, when bodies or hinges were added since; does nothing before the first step.");
    c.def(
        "contacts",
        [](std::shared_ptr<Holder> h, py::object body) {
            h->checkOpen("World.contacts()");
            // Null stands for no filter, which selects the contacts of the whole world below.
            const quorel::Body* only = nullptr;
            if (!body.is_none()) {
                if (!py::isinstance<BodyHandle>(body))
                    throw py::type_error("World.contacts(body=...): not a quorel.Body");
                const auto& b = body.cast<const BodyHandle&>();
                // A body's pointer means something only in its own world, so the Holders are
                // compared by address before the pointer is used.
                if (b.holder.get() != h.get())
                    throw py::value_error("World.contacts(body=...): body '" + b.name +
                                          "' is of another world");
                only = b.object;
            }
            // The contacts are copied into a vector inside use(); the Python objects are made from
            // that copy afterwards, without holding up the simulation.
            const std::vector<quorel::Contact> found = h->use("World.contacts()", [&] {
                return only ? h->world().contacts(*only) : h->world().contacts();
            });
            // One map serves the whole list, so two contacts that touch the same body carry the
            // very same Python object for it.
            const auto bodies = bodyObjects(h);
            py::list out;
            for (const quorel::Contact& k : found) {
                PyContact p;
                p.a = lookUp(bodies, k.a);
                p.b = lookUp(bodies, k.b);
                p.position = k.position;
                p.normal = k.normal;
                p.depth = k.depth;
                p.force = k.force;
                p.hasForce = k.hasForce;
                out.append(py::cast(std::move(p)));
            }
            return out;
        },
        py::arg("body") = py::none(), R"doc(
The contacts the solver used in the last step, as a list of quorel.Contact:
all of the world's, or those where `body` is one of the two. Empty before
the first step; bodies asleep on both sides of a contact make none.)doc");
    c.def(
        "cast_ray",
        [](std::shared_ptr<Holder> h, py::object origin, py::object direction, double length) -> py::object {
            const quorel::Vec3 o = toVec3(origin, "World.cast_ray(origin=...)");
            const quorel::Vec3 d = toVec3(direction, "World.cast_ray(direction=...)");
            // An exact comparison: only a vector whose three parts are all zero is refused, and
            // (0, 0, 1e-12) still counts as a direction.
            if (d.x == 0 && d.y == 0 && d.z == 0)
                throw py::value_error("World.cast_ray(): the direction is zero");
            // Infinity is refused along with NaN, zero and negative lengths, so a ray always has a
            // finite reach.
            if (!(std::isfinite(length) && length > 0))
                throw py::value_error("World.cast_ray(length=" + repr(length) +
                                      "): not finite and greater than 0");
            const quorel::RayHit r =
                h->use("World.cast_ray()", [&] { return h->world().castRay(o, d, length); });
            // Leaves before the map of bodies is built, so a miss does not pay for it.
            if (!r.hit) return py::none();
            PyRayHit p;
            // The map is a temporary gone after this statement; lookUp returns an owned reference,
            // so the body's object outlives it.
            p.body = lookUp(bodyObjects(h), r.body);
            p.position = r.position;
            p.normal = r.normal;
            p.distance = r.distance;
            return py::cast(std::move(p));
        },
        py::arg("origin"), py::arg("direction"), py::arg("length"),
        "The first body, fixed shape or plane the ray from `origin` along `direction` (its length does not "
        "matter) meets within `length` metres, as a quorel.RayHit; None when it meets nothing. Raises "
        "ValueError for a zero direction or a length not greater than 0.");
}

}  // namespace pyquorel
