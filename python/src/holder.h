// What the Python objects of one world share: the world, every object made
// in it (the world owns them: a body lives as long as its world), the
// Python step callback, and the locks that keep the GIL and the world's
// lock apart.
//
// Lock order, which every binding keeps: a binding holding the GIL releases
// it before anything that may wait for the world's lock (or for `alive`);
// the simulation thread, holding the world's lock, takes the GIL only to
// run the Python callback. `alive` is taken shared around every use of the
// world's objects and exclusively by close(), after the simulation thread
// has been stopped, so that no object is freed while a thread uses it.
#pragma once

#include <ode/ode.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <quorel/quorel.h>
#include <quorel/records.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace scene {
class BuiltScene;
}

namespace pyquorel {

namespace py = pybind11;

// Raised when an object of a closed world is used (quorel.ClosedError, a
// RuntimeError).
struct ClosedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Thrown through the library by a step callback whose Python function
// raised; the Python exception itself waits in the holder.
struct CallbackFailed : std::runtime_error {
    CallbackFailed() : std::runtime_error("the step callback raised") {}
};

// A body or joint of the world, under its name.
template <typename T>
struct Named {
    std::string name;
    T* object = nullptr;
};

// One joint of any kind.
using JointRef = std::variant<quorel::Hinge*, quorel::FixedJoint*, quorel::BallJoint*,
                              quorel::PrismaticJoint*, quorel::UniversalJoint*, quorel::Revolute2Joint*>;
struct NamedJoint {
    std::string name;
    JointRef joint;
};

class Holder {
  public:
    // A world as `def` says; throws ValueError naming the value when the
    // library refuses it.
    explicit Holder(const quorel::WorldDef& def);
    ~Holder();

    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // Runs f() with the GIL released and `alive` held shared; throws
    // ClosedError, naming `what`, once the world is closed. Called with the
    // GIL held.
    template <typename F>
    auto use(const char* what, F&& f) -> decltype(f()) {
        checkOpen(what);
        py::gil_scoped_release release;
        if (inCallback()) return f();
        std::shared_lock<std::shared_mutex> guard(alive_);
        if (closed_) throw ClosedError(closedMessage(what));
        return f();
    }

    // Throws ClosedError naming `what` when the world is closed.
    void checkOpen(const char* what) const {
        if (closed_) throw ClosedError(closedMessage(what));
    }
    static std::string closedMessage(const char* what);

    // Whether the calling thread runs this world's step callback.
    bool inCallback() const;

    quorel::World& world() { return *world_; }
    bool closed() const { return closed_; }

    // Ends the world: stops it, frees its objects and servers, then the
    // world; then raises what the step callback of the started world
    // raised, if stop() did not. Called with the GIL held; idempotent.
    // Refused from the step callback.
    void close();

    // Takes ownership of an object of the world, and registers bodies and
    // joints under their names (an empty name: "body<i>" or "joint<i>").
    // A name already taken raises ValueError.
    // Returns the name given. checkBodyName() raises that ValueError before
    // the body is made.
    std::string addBody(std::unique_ptr<quorel::Body> body, const std::string& name);
    std::string addBody(quorel::Body* body, const std::string& name);  // owned elsewhere (a scene)
    void checkBodyName(const std::string& name) const;
    void checkJointName(const std::string& name) const;
    template <typename J>
    J* addJoint(std::unique_ptr<J> joint, const std::string& name, std::string& given);
    void addJoint(JointRef joint, const std::string& name);  // owned elsewhere (a scene)
    void keep(std::shared_ptr<void> object) {
        std::lock_guard<std::mutex> guard(registry_);
        kept_.push_back(std::move(object));
    }

    // Something to end before the world's objects (a server, a recorder),
    // run by close() without the GIL. Called under use(), which close()
    // waits for.
    void onClose(std::function<void()> closer) {
        std::lock_guard<std::mutex> guard(registry_);
        closers_.push_back(std::move(closer));
    }

    // The scene a file was built into, freed by close() before the bodies.
    void setScene(std::unique_ptr<scene::BuiltScene> scene);

    // The bodies and joints, in creation order (the order of the world's
    // arrays). Copied under a lock: other threads may add to them.
    std::vector<Named<quorel::Body>> bodies() const;
    std::vector<NamedJoint> joints() const;
    // The bodies alone, without their names: for the whole-world arrays.
    std::vector<quorel::Body*> bodyPointers() const;
    // Their ODE bodies (valid while the world is open), read from raw
    // where poses() may.
    std::vector<dBodyID> odeBodies() const;
    // Runs f(odeBodies) under the registry's lock, without a copy: f must
    // take no other lock.
    template <typename F>
    void withOdeBodies(F&& f) const {
        std::lock_guard<std::mutex> guard(registry_);
        f(odeBodies_);
    }
    std::size_t bodyCount() const;
    std::vector<std::string> jointNames() const;
    // The joint under `name`; false when none has it.
    bool findJoint(const std::string& name, JointRef& joint) const;

    // Sets the Python step callback (None removes it). Called with the GIL.
    void setCallback(py::object fn);

    // Runs steps; starts, stops. Rethrow a Python exception raised by the
    // callback. Called with the GIL held.
    void step(int steps);
    bool stepOnce();
    void start();
    void stop();

    // Whether raw ODE reads are safe now (the world is not stepping in
    // another thread): run f() so, else g() through the locked API.
    template <typename F, typename G>
    void readFast(F&& fast, G&& slow) {
        if (inCallback()) return fast();
        std::unique_lock<std::mutex> steppingGuard(stepping_, std::try_to_lock);
        if (steppingGuard.owns_lock() && !world_->started()) return fast();
        steppingGuard = {};
        slow();
    }

  private:
    // Installs the library's callback: the scene's, then Python's.
    void installCallback();
    // Runs the Python callback in the stepping thread, under the GIL.
    void runCallback(quorel::World& world);
    // Raises the callback's Python exception if one waits; then rethrows
    // `other` if set. Called with the GIL held.
    void rethrow(std::exception_ptr other);
    // Frees everything; with the GIL released.
    void teardown();

    std::unique_ptr<quorel::World> world_;
    std::atomic<bool> closed_{false};
    mutable std::shared_mutex alive_;
    std::mutex stepping_;  // held by step()
    mutable std::mutex registry_;
    std::vector<std::function<void()>> closers_;
    std::unique_ptr<scene::BuiltScene> scene_;
    std::vector<std::shared_ptr<void>> kept_;  // joints, planes, shapes
    std::vector<std::unique_ptr<quorel::Body>> ownedBodies_;
    std::vector<Named<quorel::Body>> bodies_;
    std::vector<quorel::Body*> bodyPointers_;  // those of bodies_
    std::vector<dBodyID> odeBodies_;           // theirs
    std::unordered_set<std::string> bodyNames_;
    std::vector<NamedJoint> joints_;
    std::vector<std::string> jointOrder_;             // their names
    py::object callback_;                             // the Python function, or None
    std::unique_ptr<py::error_already_set> pending_;  // what the callback raised
    std::mutex pendingLock_;
};

template <typename J>
J* Holder::addJoint(std::unique_ptr<J> joint, const std::string& name, std::string& given) {
    J* raw = joint.get();
    std::shared_ptr<J> shared(std::move(joint));
    {
        std::lock_guard<std::mutex> guard(registry_);
        const std::string n = name.empty() ? "joint" + std::to_string(jointOrder_.size()) : name;
        given = n;
        kept_.push_back(shared);
        jointOrder_.push_back(n);
        joints_.push_back({n, JointRef(raw)});
    }
    return raw;
}

// The Python handle of a body or joint: the holder, kept alive, and the
// object.
template <typename T>
struct Handle {
    std::shared_ptr<Holder> holder;
    T* object = nullptr;
    std::string name;
};

// Conversions of small values.
quorel::Vec3 toVec3(py::handle value, const char* what);
quorel::Quaternion toQuaternion(py::handle value, const char* what);
py::array_t<double> fromVec3(const quorel::Vec3& v);
py::array_t<double> fromQuaternion(const quorel::Quaternion& q);
void toColor(py::handle value, std::uint8_t rgb[3]);
// Throws ValueError with the status's message when it failed.
void check(const quorel::Status& status);
// Throws ValueError unless value is finite and positive / non-negative.
double positive(double value, const char* what);

// A new world, remembered so that closeAll() can end it.
std::shared_ptr<Holder> makeWorld(const quorel::WorldDef& def);
// Closes every world still open: run at the interpreter's exit, while the
// simulation threads can still take the GIL to end a callback.
void closeAll();

// world.joints, made in bind_hinge.cpp.
py::object jointsOf(std::shared_ptr<Holder> holder);

// What World(...) is made with; raises ValueError naming a value out of
// range.
quorel::WorldDef worldDef(py::object gravity, double timeStep, const std::string& solver, int iterations,
                          double errorReduction, double constraintMixing, bool sleep, double sleepWindow,
                          double sleepDisplacement, double sleepPileSpeed, double sleepPileDisplacement,
                          bool contactForces);

// The bindings, a function a class.
void bindWorld(py::module_& m);
// World's solver, sleep, saved-state, contact and ray methods (with
// SavedState, Contact, RayHit).
void bindWorldPhysics(py::module_& m, py::class_<Holder, std::shared_ptr<Holder>>& c);
void bindStatistics(py::module_& m);
void bindShape(py::module_& m);
void bindBody(py::module_& m);
void bindBox(py::module_& m);
void bindSphere(py::module_& m);
void bindCylinder(py::module_& m);
void bindCapsule(py::module_& m);
void bindCompoundBody(py::module_& m);
void bindStaticShape(py::module_& m);
void bindPlane(py::module_& m);
void bindHinge(py::module_& m);
void bindFixedJoint(py::module_& m);
void bindJointControl(py::module_& m);
void bindBallJoint(py::module_& m);
void bindPrismaticJoint(py::module_& m);
void bindUniversalJoint(py::module_& m);
void bindRevolute2Joint(py::module_& m);
void bindServer(py::module_& m);
void bindWebServer(py::module_& m);
void bindRecorder(py::module_& m);
void bindReplay(py::module_& m);
void bindLoad(py::module_& m);
void bindLog(py::module_& m);

}  // namespace pyquorel
