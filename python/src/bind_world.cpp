// quorel.World.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "handles.h"

namespace pyquorel {

namespace {

// Reads the pose (x, y, z, qw, qx, qy, qz) and velocities (vx, vy, vz, wx,
// wy, wz) of every body into rows of `out`.
void readPoses(Holder& h, std::size_t count, double* out) {
    // readFast gets two ways of filling the same rows: the first reads ODE's memory directly, the
    // second goes through the bodies' accessors. Both have to write the same 7 doubles a body,
    // position then quaternion, so that the caller need not know which one ran.
    h.readFast(
        [&] {
            // Between steps, from ODE directly: a body's state is read where
            // ODE keeps it, a few bodies ahead fetched meanwhile.
            // ODE keeps the position and the quaternion at the same offsets
            // in every body: found from the first, both lines are fetched
            // ahead of their reading.
            h.withOdeBodies([&](const std::vector<dBodyID>& ids) {
                constexpr std::size_t AHEAD = 16;
                // The caller counted the bodies before this point, so the world may hold another
                // number by now. The smaller of the two keeps the writes inside `out` and the
                // reads inside `ids`.
                const std::size_t n = std::min(count, ids.size());
                // The offsets below are taken from ids[0], so an empty world has to leave here.
                if (n == 0) return;
                const auto base = reinterpret_cast<const char*>(ids[0]);
                // A byte distance from the start of the body to its position. If ids[0] lies at
                // address 1000 and its position at 1240, the offset is 240, and adding 240 to any
                // other body's address finds that body's position without a call into ODE.
                const std::ptrdiff_t position =
                    reinterpret_cast<const char*>(dBodyGetPosition(ids[0])) - base;
                const std::ptrdiff_t rotation =
                    reinterpret_cast<const char*>(dBodyGetQuaternion(ids[0])) - base;
                for (std::size_t i = 0; i < n; ++i) {
                    const auto body = reinterpret_cast<const char*>(ids[i]);
                    // Near the end there is nothing left to fetch ahead. With n = 20, i = 0 to 3
                    // fetch bodies 16 to 19 and the later rounds fetch nothing; without the test
                    // ids would be read past its end.
                    if (i + AHEAD < n) {
                        const auto next = reinterpret_cast<const char*>(ids[i + AHEAD]);
                        __builtin_prefetch(next + position);
                        __builtin_prefetch(next + rotation);
                    }
                    // Copies the values as doubles, which holds only where ODE's dReal is double;
                    // with a single-precision ODE the sizes would not match.
                    std::memcpy(out + 7 * i, body + position, 3 * sizeof(double));
                    // ODE keeps a quaternion as w, x, y, z, the order the row wants, so it is
                    // copied whole. For body 2 it lands in out[17] to out[20], after the position
                    // in out[14] to out[16].
                    std::memcpy(out + 7 * i + 3, body + rotation, 4 * sizeof(double));
                }
            });
        },
        [&] {
            // The pointers are listed afresh here, so this way too is bounded by `count`, the
            // number of rows the caller made room for.
            const auto bodies = h.bodyPointers();
            const std::size_t n = std::min(count, bodies.size());
            for (std::size_t i = 0; i < n; ++i) {
                const quorel::Vec3 p = bodies[i]->position();
                const quorel::Quaternion q = bodies[i]->rotation();
                // Put in order by hand, w before x, y and z, to give the same row as the direct
                // copy above.
                const double v[7] = {p.x, p.y, p.z, q.w, q.x, q.y, q.z};
                std::memcpy(out + 7 * i, v, sizeof v);
            }
        });
}

// Writes six doubles a body, linear velocity then angular, so body 3 starts at out[18]. The length
// comes from `bodies` alone: `out` must have room for 6 * bodies.size() values. Callers run it
// inside use().
void readVelocities(const std::vector<quorel::Body*>& bodies, double* out) {
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const quorel::Vec3 v = bodies[i]->linearVelocity();
        const quorel::Vec3 w = bodies[i]->angularVelocity();
        const double row[6] = {v.x, v.y, v.z, w.x, w.y, w.z};
        std::memcpy(out + 6 * i, row, sizeof row);
    }
}

// The array `value` as rows of `columns` doubles, one a body; raises
// ValueError naming the shape otherwise.
py::array_t<double, py::array::c_style | py::array::forcecast> rows(py::handle value, std::size_t count,
                                                                    std::size_t columns, const char* what) {
    // ensure() converts lists, other number types and strided arrays to contiguous doubles in row
    // order. When it cannot, it clears Python's error and returns an empty object instead of
    // throwing, so the TypeError has to be raised here.
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
    if (!a) throw py::type_error(std::string(what) + ": not an array of numbers");
    // The number of dimensions is tested first: shape(1) of a one-dimensional array would raise
    // pybind11's own index error in place of the message below.
    if (a.ndim() != 2 || static_cast<std::size_t>(a.shape(0)) != count ||
        static_cast<std::size_t>(a.shape(1)) != columns) {
        std::string shape = "(";
        for (py::ssize_t i = 0; i < a.ndim(); ++i) shape += (i ? ", " : "") + std::to_string(a.shape(i));
        // Writes the shape as Python writes a tuple: 7 plain numbers given for 3 bodies read "an
        // array of shape (7,), not (3, 7)".
        throw py::value_error(std::string(what) + ": an array of shape " + shape +
                              (a.ndim() == 1 ? ",)" : ")") + ", not (" + std::to_string(count) + ", " +
                              std::to_string(columns) + ")");
    }
    const double* p = a.data();
    // The data is contiguous, so one flat index walks all of it, and dividing by the columns gives
    // the row: with 7 columns, value 15 is in row 2. Callers count on this check, which comes
    // before they change any body.
    for (py::ssize_t i = 0; i < a.size(); ++i)
        if (!std::isfinite(p[i]))
            throw py::value_error(std::string(what) + ": value " + std::to_string(p[i]) + " at row " +
                                  std::to_string(i / columns) + " is not finite");
    // The result may be a converted copy that nothing else owns, so the caller must keep it for as
    // long as it uses its data().
    return a;
}

// One coordinate of a joint: a hinge's or slider's one, either angle of a
// universal or revolute2 joint (ball and fixed joints have none).
struct JointCoordinate {
    std::string name;  // the joint's, with "[0]" or "[1]" for a joint of two
    // Holds a bare pointer to the joint and does not keep it alive, so a JointCoordinate is for
    // use within one call, not for storing.
    JointRef joint;
    // 0 or 1 for a joint of two coordinates; 0 for a hinge or a slider, where coordinateOf does
    // not look at it.
    int axis;
};

// Flattens the joints, in the order the Holder lists them, into single coordinates. A hinge "a", a
// ball joint and a universal joint "b" give "a", "b[0]" and "b[1]". joint_names, joint_positions()
// and joint_velocities() all start from this list, which is what makes their indices agree; a new
// kind of joint has to be added here and in coordinateOf.
std::vector<JointCoordinate> jointCoordinates(const Holder& h) {
    std::vector<JointCoordinate> out;
    for (const NamedJoint& j : h.joints()) {
        if (std::holds_alternative<quorel::Hinge*>(j.joint) ||
            std::holds_alternative<quorel::PrismaticJoint*>(j.joint))
            out.push_back({j.name, j.joint, 0});
        else if (std::holds_alternative<quorel::UniversalJoint*>(j.joint) ||
                 std::holds_alternative<quorel::Revolute2Joint*>(j.joint))
            for (int k = 0; k < 2; ++k) out.push_back({j.name + "[" + std::to_string(k) + "]", j.joint, k});
    }
    return out;
}

// The coordinate's position (rate when `rate`), read under the world's lock.
double coordinateOf(const JointCoordinate& c, bool rate) {
    // get_if gives null for every alternative but the one held, so the single test that succeeds
    // picks the accessor.
    if (auto* j = std::get_if<quorel::Hinge*>(&c.joint)) return rate ? (*j)->angleRate() : (*j)->angle();
    if (auto* j = std::get_if<quorel::PrismaticJoint*>(&c.joint))
        return rate ? (*j)->positionRate() : (*j)->position();
    if (auto* j = std::get_if<quorel::UniversalJoint*>(&c.joint))
        return rate ? (*j)->angleRate(c.axis) : (*j)->angle(c.axis);
    if (auto* j = std::get_if<quorel::Revolute2Joint*>(&c.joint))
        return rate ? (*j)->angleRate(c.axis) : (*j)->angle(c.axis);
    // Reached only by a kind of joint that jointCoordinates does not list, so not for any
    // coordinate it made.
    return 0;
}

}  // namespace

// Builds the World class on top of Holder. A typical member converts its Python arguments first,
// does its work on the world inside Holder::use() under a label naming the Python member, and then
// checks the status or builds the Python result once use() has returned.
void bindWorld(py::module_& m) {
    // Held by shared_ptr so that members can take the Holder as one and pass it into the handles
    // they return; a handle then keeps the Holder alive after Python has dropped the World itself.
    py::class_<Holder, std::shared_ptr<Holder>> c(m, "World", R"doc(
A simulation world: bodies, joints, fixed shapes and planes under gravity,
stepped by the caller (step()) or by a simulation thread of its own
(start()). Units are SI: metres, kilograms, seconds, radians, newtons.

Every object made in a world belongs to it and lives until the world is
closed (close(), or leaving a ``with`` block, or the last reference to the
world and its objects going); after close() every use of the world or its
objects raises quorel.ClosedError. Methods may be called from any Python
thread, also while the world runs: they release the GIL while they wait for
the world.
)doc");
    // The settings travel by position through this lambda into worldDef, and several neighbours
    // are plain doubles, so two swapped ones would still compile. A new setting needs the same
    // place in this list, in worldDef and in the py::arg list, where py::kw_only() is a marker and
    // not an argument.
    c.def(py::init([](py::object gravity, double timeStep, const std::string& solver, int iterations,
                      double errorReduction, double constraintMixing, bool sleep, double sleepWindow,
                      double sleepDisplacement, double sleepPileSpeed, double sleepPileDisplacement,
                      bool contactForces) {
              return makeWorld(worldDef(gravity, timeStep, solver, iterations, errorReduction,
                                        constraintMixing, sleep, sleepWindow, sleepDisplacement,
                                        sleepPileSpeed, sleepPileDisplacement, contactForces));
          }),
          py::arg("gravity") = py::make_tuple(0.0, 0.0, -9.81),
          py::arg("time_step") = quorel::DEFAULT_STEP_SECONDS, py::kw_only(), py::arg("solver") = "automatic",
          py::arg("iterations") = quorel::DEFAULT_SOLVER_ITERATIONS,
          py::arg("error_reduction") = quorel::DEFAULT_ERROR_REDUCTION,
          py::arg("constraint_mixing") = quorel::DEFAULT_CONSTRAINT_MIXING, py::arg("sleep") = true,
          py::arg("sleep_window") = quorel::SleepSettings{}.window,
          py::arg("sleep_displacement") = quorel::SleepSettings{}.displacement,
          py::arg("sleep_pile_speed") = quorel::SleepSettings{}.pileSpeed,
          py::arg("sleep_pile_displacement") = quorel::SleepSettings{}.pileDisplacement,
          py::arg("contact_forces") = false, R"doc(
A world without objects under `gravity` (m/s^2, z up) stepping `time_step`
simulated seconds a step. The rest, by keyword only:
solver: 'automatic' (each island by the solver that suits it: exact with
joints, iterative for piles), 'exact' or 'iterative'; iterations: those of
the iterative solver, 1 to 100000; error_reduction (0 to 1) and
constraint_mixing (0 or more): the joints' softness; sleep: whether still
bodies sleep, after sleep_window seconds within sleep_displacement metres
(piles also within sleep_pile_speed m/s and sleep_pile_displacement
metres), each greater than 0; contact_forces: whether contacts() gives
each contact's force. A value out of range raises ValueError naming it.)doc");
    c.def("step", &Holder::step, py::arg("n") = 1, R"doc(
Runs n steps in the calling thread (the GIL released meanwhile), running the
step callback before each. Raises RuntimeError while the simulation thread
runs; raises again whatever the step callback raised, which stopped the
stepping there.)doc");
    c.def("start", &Holder::start,
          "Starts the simulation thread, which steps at the wall clock's pace (see real_time_factor); "
          "returns at "
          "once. Does nothing when already started.");
    c.def("stop", &Holder::stop,
          "Stops and joins the simulation thread. Raises again what the step callback raised, if it stopped "
          "the simulation.");
    c.def(
        "pause", [](Holder& h) { h.use("World.pause()", [&] { h.world().pause(); }); },
        "Pauses the simulation thread after its current step, until resume(). May be called before start().");
    c.def(
        "resume", [](Holder& h) { h.use("World.resume()", [&] { h.world().resume(); }); },
        "Lets a paused simulation thread step again, paced from now on.");
    c.def("step_once", &Holder::stepOnce,
          "Runs one step: in the calling thread when not started, by the paused simulation thread otherwise. "
          "Returns False, doing nothing, while the simulation thread runs unpaused.");
    c.def("close", &Holder::close,
          "Ends the world: stops it, removes its servers, recorders and objects. Its objects raise "
          "quorel.ClosedError afterwards. Raises what the step callback of a started world raised, when "
          "stop() did not. Does nothing when closed already.");
    c.def("__enter__", [](std::shared_ptr<Holder> h) { return h; });
    // Gives None back to Python, so an exception raised in the with block is not swallowed by the
    // close.
    c.def(
        "__exit__", [](Holder& h, py::args) { h.close(); }, "Closes the world.");
    // Asked of the Holder directly and not through use(), as the answer is wanted from a closed
    // world too.
    c.def_property_readonly("closed", &Holder::closed, "Whether close() was called.");
    c.def_property_readonly(
        "started", [](Holder& h) { return h.use("World.started", [&] { return h.world().started(); }); },
        "Whether the simulation thread runs.");
    c.def_property_readonly(
        "paused", [](Holder& h) { return h.use("World.paused", [&] { return h.world().paused(); }); },
        "Whether pause() was called and resume() not since.");
    // The getter copies the vector out of use() and makes the NumPy array from the copy
    // afterwards, so writing into that array does not reach the world.
    c.def_property(
        "gravity",
        [](Holder& h) { return fromVec3(h.use("World.gravity", [&] { return h.world().gravity(); })); },
        [](Holder& h, py::object value) {
            // The Python value is read before use() is entered, so the work inside it is plain C++
            // and a value that does not convert leaves the world alone.
            const quorel::Vec3 g = toVec3(value, "World.gravity");
            check(h.use("World.gravity", [&] { return h.world().setGravity(g.x, g.y, g.z); }));
        },
        "The gravity vector, in m/s^2, as a NumPy array of 3 (a copy); assigning it wakes every body.");
    c.def_property(
        "time_step", [](Holder& h) { return h.use("World.time_step", [&] { return h.world().timeStep(); }); },
        [](Holder& h, double seconds) {
            check(h.use("World.time_step", [&] { return h.world().setTimeStep(seconds); }));
        },
        "Simulated seconds of one step, from 1e-6 to 1e9; not changed while started (ValueError).");
    c.def_property(
        "real_time_factor",
        [](Holder& h) { return h.use("World.real_time_factor", [&] { return h.world().realTimeFactor(); }); },
        [](Holder& h, double factor) {
            check(h.use("World.real_time_factor", [&] { return h.world().setRealTimeFactor(factor); }));
        },
        "Simulated seconds per wall-clock second of the simulation thread: 1 is real time, math.inf as fast "
        "as it can. Must be > 0.");
    c.def_property_readonly(
        "steps", [](Holder& h) { return h.use("World.steps", [&] { return h.world().steps(); }); },
        "Number of steps simulated so far.");
    c.def_property_readonly(
        "time", [](Holder& h) { return h.use("World.time", [&] { return h.world().time(); }); },
        "Simulated time so far, in seconds.");
    c.def(
        "statistics",
        [](Holder& h) { return h.use("World.statistics()", [&] { return h.world().statistics(); }); },
        "Figures about the steps (a quorel.Statistics): totals and those of the last wall-clock second.");
    c.def("on_step", &Holder::setCallback, py::arg("fn"), R"doc(
Sets fn(), called with no argument before each step in the thread that
steps (the simulation thread, or the caller of step()), holding the world's
lock and the GIL while it runs; None removes it. What it changes holds for
the step that follows (a force added there acts during that step). An
exception raised by fn stops the simulation and is raised again by step(),
or by stop() for a started world. Other threads wait for the world while it
runs: keep it quick.)doc");
    c.def_property_readonly(
        "bodies",
        [](std::shared_ptr<Holder> h) {
            // The list of bodies is read without use() here, so a closed world has to be tested
            // for separately.
            h->checkOpen("World.bodies");
            py::dict d;
            // A Python dict keeps the order of insertion, so walking bodies() in its own order is
            // what gives the dict the order of the array rows.
            for (const auto& b : h->bodies()) d[py::str(b.name)] = bodyObject(h, b.object, b.name);
            return d;
        },
        "The bodies by name, in creation order (a new dict each time): a scene file's as 'model::link', "
        "others by the name they were given, or 'body<i>'. The order is that of the whole-world arrays.");
    c.def_property_readonly(
        "joints", &jointsOf,
        "The joints by name (a mapping): a scene file's as 'model::joint' (also by the joint's "
        "own name when only one model has it), others by the name they were given, or "
        "'joint<i>'. Each of its own class: quorel.Hinge, PrismaticJoint, BallJoint, UniversalJoint, "
        "Revolute2Joint, FixedJoint.");
    c.def_property_readonly(
        "body_names",
        [](Holder& h) {
            h.checkOpen("World.body_names");
            std::vector<std::string> names;
            for (const auto& b : h.bodies()) names.push_back(b.name);
            return names;
        },
        "The names of the bodies, in the order of the rows of poses() and velocities().");
    c.def_property_readonly(
        "joint_names",
        [](Holder& h) {
            h.checkOpen("World.joint_names");
            std::vector<std::string> names;
            // Takes the names from the list that the position and velocity arrays are filled from,
            // so entry i means the same coordinate in all three.
            for (const auto& c : jointCoordinates(h)) names.push_back(c.name);
            return names;
        },
        "The names of the joints' coordinates, in the order of joint_positions() and joint_velocities(): a "
        "hinge's or prismatic joint's name, a universal or revolute2 joint's twice, as 'name[0]' and "
        "'name[1]' (its two axes); ball and fixed joints have none.");
    c.def(
        "poses",
        [](Holder& h) {
            h.checkOpen("World.poses()");
            // The array has to exist before use() is entered, so the count is taken early and
            // handed to readPoses as the limit on the rows it may write.
            const std::size_t n = h.bodyCount();
            py::array_t<double> a({static_cast<py::ssize_t>(n), py::ssize_t{7}});
            double* out = a.mutable_data();
            // Only the bare pointer goes inside; the local `a` owns the memory until the read is
            // done.
            h.use("World.poses()", [&] { readPoses(h, n, out); });
            return a;
        },
        "The poses of every body in one call, as a new NumPy array of shape (n, 7): x, y, z (metres) of its "
        "centre of mass, then its rotation as a unit quaternion in the order (w, x, y, z), as ODE and MuJoCo "
        "give it. Rows in the order of body_names.");
    c.def(
        "set_poses",
        [](Holder& h, py::object value) {
            h.checkOpen("World.set_poses()");
            // One list both sizes the check of the array and is walked for the writing, so row i
            // and bodies[i] belong together.
            const auto bodies = h.bodyPointers();
            auto a = rows(value, bodies.size(), 7, "World.set_poses()");
            const double* p = a.data();
            // Keeps the first refusal only, while the loop goes on. If rows 1 and 4 are refused,
            // the message names row 1, and the other rows have been set all the same.
            std::string error;
            h.use("World.set_poses()", [&] {
                for (std::size_t i = 0; i < bodies.size(); ++i) {
                    const double* r = p + 7 * i;
                    quorel::Status s = bodies[i]->setRotation(quorel::Quaternion{r[3], r[4], r[5], r[6]});
                    // The rotation goes first, and the position is set only if it was accepted, so
                    // a refused quaternion leaves that body's position as it was.
                    if (s.ok()) s = bodies[i]->setPosition(r[0], r[1], r[2]);
                    if (!s.ok() && error.empty()) error = "row " + std::to_string(i) + ": " + s.message();
                }
            });
            // Raised after use() has returned, when every row has been gone through.
            if (!error.empty()) throw py::value_error("World.set_poses(): " + error);
        },
        py::arg("poses"),
        "Sets the pose of every body from an array of shape (n, 7) as poses() returns: position (metres), "
        "then the rotation quaternion in the order (w, x, y, z). Velocities stay.");
    c.def(
        "velocities",
        [](Holder& h) {
            h.checkOpen("World.velocities()");
            const auto bodies = h.bodyPointers();
            // Sized from the very list readVelocities walks, so the rows it writes fit exactly.
            py::array_t<double> a({static_cast<py::ssize_t>(bodies.size()), py::ssize_t{6}});
            double* out = a.mutable_data();
            h.use("World.velocities()", [&] { readVelocities(bodies, out); });
            return a;
        },
        "The velocities of every body, as a new NumPy array of shape (n, 6): the linear velocity of its "
        "centre (m/s), then its angular velocity (rad/s about the world's axes).");
    c.def(
        "set_velocities",
        [](Holder& h, py::object value) {
            h.checkOpen("World.set_velocities()");
            const auto bodies = h.bodyPointers();
            // Shape and values are checked before the first body is touched, so a NaN in the last
            // row leaves every velocity unchanged.
            auto a = rows(value, bodies.size(), 6, "World.set_velocities()");
            const double* p = a.data();
            h.use("World.set_velocities()", [&] {
                for (std::size_t i = 0; i < bodies.size(); ++i) {
                    // Row 2 starts at p[12]: its linear velocity is p[12] to p[14], its angular
                    // one p[15] to p[17].
                    const double* r = p + 6 * i;
                    (void)bodies[i]->setLinearVelocity(r[0], r[1], r[2]);  // finite: checked
                    (void)bodies[i]->setAngularVelocity(r[3], r[4], r[5]);
                }
            });
        },
        py::arg("velocities"),
        "Sets every body's velocities from an array of shape (n, 6) as velocities() returns.");
    c.def(
        "joint_positions",
        [](Holder& h) {
            h.checkOpen("World.joint_positions()");
            // Listed before use() because their number sizes the array. All values are then read
            // in a single use(), so they belong to the same moment.
            const auto coordinates = jointCoordinates(h);
            py::array_t<double> a(static_cast<py::ssize_t>(coordinates.size()));
            double* out = a.mutable_data();
            h.use("World.joint_positions()", [&] {
                for (std::size_t i = 0; i < coordinates.size(); ++i)
                    out[i] = coordinateOf(coordinates[i], false);
            });
            return a;
        },
        "The position of every joint coordinate, as a new NumPy array in the order of joint_names: angles "
        "in radians, counted through every turn, and a prismatic joint's travel in metres.");
    c.def(
        "joint_velocities",
        [](Holder& h) {
            h.checkOpen("World.joint_velocities()");
            // The same list as for joint_positions(), so a rate and a position at one index are of
            // the same coordinate; only the flag given to coordinateOf differs.
            const auto coordinates = jointCoordinates(h);
            py::array_t<double> a(static_cast<py::ssize_t>(coordinates.size()));
            double* out = a.mutable_data();
            h.use("World.joint_velocities()", [&] {
                for (std::size_t i = 0; i < coordinates.size(); ++i)
                    out[i] = coordinateOf(coordinates[i], true);
            });
            return a;
        },
        "The rate of every joint coordinate, in rad/s or m/s, as a new NumPy array in the order of "
        "joint_names.");
    // Adds the solver, sleep, saved state and query members to this same class object, and their
    // helper classes to the module.
    bindWorldPhysics(m, c);
    c.def("__repr__", [](Holder& h) {
        // Tested first because use() raises for a closed world, while a repr should still print.
        // The explicit std::string gives both returns one type, which a lambda without a declared
        // return type needs.
        if (h.closed()) return std::string("<quorel.World closed>");
        // The time is written with six decimals: 3 bodies after 1.25 s read "<quorel.World 3
        // bodies, t=1.250000 s>".
        return "<quorel.World " + std::to_string(h.bodies().size()) +
               " bodies, t=" + std::to_string(h.use("World", [&] { return h.world().time(); })) + " s>";
    });
}

}  // namespace pyquorel
