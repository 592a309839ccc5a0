/*
 * Owns a simulation world for Python and keeps its lifetime, its locks and the GIL in step with
 * each other. makeWorld() creates a holder and lists it weakly, so closeAll() can close whatever
 * is still open. Stepping drops the GIL, takes alive_ shared and then stepping_, and lets the
 * library call back into runCallback(), which takes the GIL again. An exception raised there is
 * parked in pending_ until rethrow() raises it in a Python caller. teardown() takes alive_
 * exclusively, so it destroys the world only after running steps have left. The last functions
 * convert and check Python values.
 */
#include "holder.h"

#include <algorithm>
#include <cmath>

#include "build.h"

namespace pyquorel {

namespace {

// The holder whose step callback the calling thread runs, if any.
thread_local const Holder* runningCallback = nullptr;

// Guards the list of worlds. It must not be held across close(), which drops the GIL: a thread in
// makeWorld() could then hold the GIL while waiting for this lock, and neither would go on.
std::mutex worldsLock;
std::vector<std::weak_ptr<Holder>>& openWorlds() {
    static auto* worlds = new std::vector<std::weak_ptr<Holder>>();  // never freed: used at exit
    return *worlds;
}

}  // namespace

// The callback starts as Python's None, not as a null object, because the code tests it with
// is_none(). A definition the library refuses becomes a ValueError here, before makeWorld() has
// listed the holder.
Holder::Holder(const quorel::WorldDef& def)
    : world_(std::make_unique<quorel::World>(def)), callback_(py::none()) {
    if (!world_->ok()) throw py::value_error(world_->error());
}

Holder::~Holder() {
    // The last Python reference went: end the world without the GIL, which
    // the simulation thread may be waiting for; the callback goes with it.
    if (Py_IsInitialized() && PyGILState_Check()) {
        closed_ = true;
        {
            py::gil_scoped_release release;
            teardown();
        }
        callback_ = py::object();
        pending_.reset();
    } else {
        closed_ = true;
        teardown();
        callback_.release();  // no interpreter to free it in
        // Given up without being destroyed, like the callback, since destroying a stored Python
        // exception drops references to Python objects.
        if (pending_) (void)pending_.release();
    }
}

// The list holds weak pointers, so it never keeps a world alive. Expired entries are pruned at
// each creation, which keeps the list from growing with worlds long gone.
std::shared_ptr<Holder> makeWorld(const quorel::WorldDef& def) {
    auto h = std::make_shared<Holder>(def);
    std::lock_guard<std::mutex> guard(worldsLock);
    auto& worlds = openWorlds();
    worlds.erase(std::remove_if(worlds.begin(), worlds.end(), [](const auto& w) { return w.expired(); }),
                 worlds.end());
    worlds.push_back(h);
    return h;
}

void closeAll() {
    // Strong references gathered under the lock and closed after it is released; they also keep
    // each holder alive while its close() runs without the GIL.
    std::vector<std::shared_ptr<Holder>> open;
    {
        std::lock_guard<std::mutex> guard(worldsLock);
        for (const auto& w : openWorlds())
            if (auto h = w.lock()) open.push_back(h);
        openWorlds().clear();
    }
    for (const auto& h : open) {
        try {
            h->close();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("closing a world at exit");  // printed, not lost
        } catch (...) {
        }
    }
}

std::string Holder::closedMessage(const char* what) {
    return std::string(what) + ": its world is closed";
}

// The marker is per thread: another thread asking during the callback gets false and waits for its
// turn on the locks instead of being refused.
bool Holder::inCallback() const {
    return runningCallback == this;
}

void Holder::close() {
    if (closed_) return;
    if (inCallback()) throw std::runtime_error("World.close(): not from the world's step callback");
    // Set before the GIL is dropped, so that a second close() returns at once and a step still
    // waiting for its locks finds the flag and leaves the world alone.
    closed_ = true;
    // Moved to a local so that the function outlives teardown() and is freed with the GIL held. A
    // callback that gets the GIL in the meantime sees None and returns without calling Python.
    py::object callback = std::move(callback_);
    callback_ = py::none();
    {
        py::gil_scoped_release release;
        teardown();
    }
    // What the callback of a started world raised, and nobody stopped it
    // since: raised here rather than lost.
    rethrow(nullptr);
}

// Call it without the GIL when the interpreter is running, since stopping may wait for a thread
// that needs it. A second call finds world_ empty and returns, as when the destructor follows
// close().
void Holder::teardown() {
    if (!world_) return;
    world_->onStep({});
    try {
        world_->stop();
    } catch (...) {
        // A callback's failure that nobody asked for any more.
    }
    // Waits for each step() or stepOnce() that holds alive_ shared. From here to the end nobody
    // else is inside the world, so the order below matters: what refers to bodies goes before the
    // bodies, and the world goes last.
    std::unique_lock<std::shared_mutex> guard(alive_);
    std::vector<std::function<void()>> closers;
    {
        std::lock_guard<std::mutex> registryGuard(registry_);
        // Swapped out so that the closers run without registry_ held and may use functions that
        // lock it.
        closers.swap(closers_);
    }
    for (auto& closer : closers) closer();
    kept_.clear();  // joints first (kept after the bodies they join), shapes and planes
    scene_.reset();
    ownedBodies_.clear();
    world_.reset();
}

std::string Holder::addBody(std::unique_ptr<quorel::Body> body, const std::string& name) {
    // Registers first and locks afterwards: registry_ is not recursive, and the other overload
    // takes it itself.
    std::string n = addBody(body.get(), name);
    std::lock_guard<std::mutex> guard(registry_);
    ownedBodies_.push_back(std::move(body));
    return n;
}

// Registers a body without taking ownership; the caller sees to that. The three lists are appended
// together under one lock, so an index means the same body in each.
std::string Holder::addBody(quorel::Body* body, const std::string& name) {
    std::lock_guard<std::mutex> guard(registry_);
    // The count before insertion gives the number: the first unnamed body is "body0". If the first
    // body was named "body1" by the user, the next unnamed one would also be "body1" and becomes
    // "body1#1".
    std::string n = name.empty() ? "body" + std::to_string(bodies_.size()) : name;
    if (bodyNames_.count(n)) n += "#" + std::to_string(bodies_.size());  // made unique: the check came first
    bodyNames_.insert(n);
    bodies_.push_back({n, body});
    bodyPointers_.push_back(body);
    odeBodies_.push_back(body->odeBody());
    return n;
}

// An empty name passes, since addBody() makes one up for it.
void Holder::checkBodyName(const std::string& name) const {
    std::lock_guard<std::mutex> guard(registry_);
    if (!name.empty() && bodyNames_.count(name))
        throw py::value_error("name = '" + name + "': a body of that name exists already");
}

void Holder::checkJointName(const std::string& name) const {
    std::lock_guard<std::mutex> guard(registry_);
    for (const auto& other : jointOrder_)
        if (!name.empty() && other == name)
            throw py::value_error("name = '" + name + "': a joint of that name exists already");
}

void Holder::addJoint(JointRef joint, const std::string& name) {
    std::lock_guard<std::mutex> guard(registry_);
    jointOrder_.push_back(name);
    joints_.push_back({name, joint});
}

void Holder::setScene(std::unique_ptr<scene::BuiltScene> scene) {
    scene_ = std::move(scene);
    installCallback();
}

// Returns a copy, so the caller can go through it without the lock while other threads add bodies.
// The pointers in it still belong to the holder or its scene.
std::vector<Named<quorel::Body>> Holder::bodies() const {
    std::lock_guard<std::mutex> guard(registry_);
    return bodies_;
}

std::vector<quorel::Body*> Holder::bodyPointers() const {
    std::lock_guard<std::mutex> guard(registry_);
    return bodyPointers_;
}

std::vector<dBodyID> Holder::odeBodies() const {
    std::lock_guard<std::mutex> guard(registry_);
    return odeBodies_;
}

std::size_t Holder::bodyCount() const {
    std::lock_guard<std::mutex> guard(registry_);
    return bodyPointers_.size();
}

std::vector<NamedJoint> Holder::joints() const {
    std::lock_guard<std::mutex> guard(registry_);
    return joints_;
}

std::vector<std::string> Holder::jointNames() const {
    std::lock_guard<std::mutex> guard(registry_);
    return jointOrder_;
}

// Gives the first joint of that name in order of addition; `joint` is left untouched when the
// result is false.
bool Holder::findJoint(const std::string& name, JointRef& joint) const {
    std::lock_guard<std::mutex> guard(registry_);
    for (const auto& j : joints_)
        if (j.name == name) return (joint = j.joint), true;
    return false;
}

void Holder::setCallback(py::object fn) {
    checkOpen("World.on_step()");
    if (!fn.is_none() && !PyCallable_Check(fn.ptr()))
        throw py::type_error("World.on_step(): " + py::repr(fn).cast<std::string>() + " is not callable");
    // The old function is freed here, under the GIL, once the library no
    // longer calls it.
    py::object old = std::move(callback_);
    callback_ = std::move(fn);
    {
        py::gil_scoped_release release;
        installCallback();
    }
}

void Holder::installCallback() {
    // A scene's joint damping is its joints' own: the world's callback is
    // the Python one alone.
    if (callback_.is_none()) return world_->onStep({});
    world_->onStep([this](quorel::World& world) { runCallback(world); });
}

void Holder::runCallback(quorel::World&) {
    const Holder* outer = runningCallback;
    runningCallback = this;
    // Declared before the GIL is taken, so it is undone last, on exceptions too. Restoring the
    // former value rather than null keeps the marker right when one world's callback leads to
    // another's on the same thread.
    struct Restore {
        const Holder* outer;
        ~Restore() { runningCallback = outer; }
    } restore{outer};
    py::gil_scoped_acquire gil;
    if (callback_.is_none()) return;
    py::object fn = callback_;  // kept while it runs, even if it replaces itself
    try {
        fn();
    } catch (py::error_already_set& e) {
        std::lock_guard<std::mutex> guard(pendingLock_);
        pending_ = std::make_unique<py::error_already_set>(std::move(e));
        // Only this plain C++ exception travels through the library; the Python error waits in
        // pending_, as the thread that steps may not be the one that reports it.
        throw CallbackFailed();
    }
}

// Needs the GIL. A parked Python error wins over `other`, which is then usually just the
// CallbackFailed that stands for it. Moving it out of pending_ means it is raised once.
void Holder::rethrow(std::exception_ptr other) {
    std::unique_ptr<py::error_already_set> pending;
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        pending = std::move(pending_);
    }
    if (pending) {
        // The library removed the callback; forget the function too.
        callback_ = py::none();
        // Puts the error back as the interpreter's current one, which the new error_already_set
        // then picks up with its type and traceback.
        pending->restore();
        throw py::error_already_set();
    }
    if (other) std::rethrow_exception(other);
}

void Holder::step(int steps) {
    if (steps < 0) throw py::value_error("World.step(): n = " + std::to_string(steps) + " is negative");
    std::exception_ptr failure;
    quorel::Status status;
    checkOpen("World.step()");
    // The callback runs inside a step that already holds stepping_, so stepping again from the
    // same thread would wait for itself.
    if (inCallback()) throw std::runtime_error("World.step(): not from the world's step callback");
    {
        // The GIL goes before the locks are awaited: the step that holds them may need it for its
        // callback.
        py::gil_scoped_release release;
        std::shared_lock<std::shared_mutex> guard(alive_);
        std::lock_guard<std::mutex> steppingGuard(stepping_);
        if (!closed_) {
            try {
                status = world_->step(steps);
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    rethrow(failure);
    // The world may have been closed while this call waited, and the steps skipped; that is raised
    // rather than passed off as success.
    checkOpen("World.step()");
    if (!status.ok()) throw std::runtime_error("World.step(): " + status.message());
}

// Returns false, without an error, from the world's own callback or when the world was closed
// during the wait.
bool Holder::stepOnce() {
    checkOpen("World.step_once()");
    if (inCallback()) return false;
    std::exception_ptr failure;
    bool stepped = false;
    {
        py::gil_scoped_release release;
        std::shared_lock<std::shared_mutex> guard(alive_);
        // Held as by step(): poses() reads ODE directly only when no step runs.
        std::lock_guard<std::mutex> steppingGuard(stepping_);
        if (!closed_) {
            try {
                stepped = world_->stepOnce();
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    rethrow(failure);
    return stepped;
}

void Holder::start() {
    quorel::Status status = use("World.start()", [&] {
        // Waits for a step() or stepOnce() in progress to end before the simulation thread starts.
        std::lock_guard<std::mutex> steppingGuard(stepping_);
        return world_->start();
    });
    if (!status.ok()) throw std::runtime_error("World.start(): " + status.message());
}

// Does not take stepping_, so it does not queue behind a running step. From the world's own
// callback the library's stop is not called. An error the callback left behind is raised here.
void Holder::stop() {
    checkOpen("World.stop()");
    std::exception_ptr failure;
    {
        py::gil_scoped_release release;
        if (!inCallback()) {
            std::shared_lock<std::shared_mutex> guard(alive_);
            try {
                world_->stop();
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    rethrow(failure);
}

quorel::Vec3 toVec3(py::handle value, const char* what) {
    std::vector<double> v;
    try {
        v = py::cast<std::vector<double>>(value);
    } catch (const py::cast_error&) {
        throw py::type_error(std::string(what) + ": " + py::repr(value).cast<std::string>() +
                             " is not a sequence of 3 numbers");
    }
    if (v.size() != 3)
        throw py::value_error(std::string(what) + ": " + py::repr(value).cast<std::string>() + " has " +
                              std::to_string(v.size()) + " values, not 3");
    for (double x : v)
        if (!std::isfinite(x))
            throw py::value_error(std::string(what) + ": " + py::repr(value).cast<std::string>() +
                                  " is not finite");
    return {v[0], v[1], v[2]};
}

// The order is w first, the same as fromQuaternion() writes, so a value read from Python can be
// handed back unchanged.
quorel::Quaternion toQuaternion(py::handle value, const char* what) {
    std::vector<double> v;
    try {
        v = py::cast<std::vector<double>>(value);
    } catch (const py::cast_error&) {
        throw py::type_error(std::string(what) + ": " + py::repr(value).cast<std::string>() +
                             " is not a sequence of 4 numbers (w, x, y, z)");
    }
    if (v.size() != 4)
        throw py::value_error(std::string(what) + ": " + py::repr(value).cast<std::string>() + " has " +
                              std::to_string(v.size()) + " values, not 4 (w, x, y, z)");
    return {v[0], v[1], v[2], v[3]};
}

py::array_t<double> fromVec3(const quorel::Vec3& v) {
    py::array_t<double> a(3);
    double* p = a.mutable_data();
    p[0] = v.x, p[1] = v.y, p[2] = v.z;
    return a;
}

py::array_t<double> fromQuaternion(const quorel::Quaternion& q) {
    py::array_t<double> a(4);
    double* p = a.mutable_data();
    p[0] = q.w, p[1] = q.x, p[2] = q.y, p[3] = q.z;
    return a;
}

void toColor(py::handle value, std::uint8_t rgb[3]) {
    std::vector<int> v;
    try {
        v = py::cast<std::vector<int>>(value);
    } catch (const py::cast_error&) {
        throw py::type_error("color: " + py::repr(value).cast<std::string>() +
                             " is not a sequence of 3 integers (red, green, blue)");
    }
    if (v.size() != 3)
        throw py::value_error("color: " + py::repr(value).cast<std::string>() + " is not 3 values");
    for (int i = 0; i < 3; ++i) {
        // Checked before narrowing, as 256 would wrap to 0. Components are written one by one:
        // (10, 300, 0) raises with rgb[0] already set to 10.
        if (v[i] < 0 || v[i] > 255)
            throw py::value_error("color: " + std::to_string(v[i]) + " is not from 0 to 255");
        rgb[i] = static_cast<std::uint8_t>(v[i]);
    }
}

void check(const quorel::Status& status) {
    if (!status.ok()) throw py::value_error(status.message());
}

double positive(double value, const char* what) {
    // Written as a negated "is good" test so that NaN fails as well as zero, negatives and
    // infinity. The value is returned so that the check can stand inside an expression.
    if (!(std::isfinite(value) && value > 0))
        throw py::value_error(std::string(what) + " = " + py::repr(py::float_(value)).cast<std::string>() +
                              " is not finite and positive");
    return value;
}

}  // namespace pyquorel
