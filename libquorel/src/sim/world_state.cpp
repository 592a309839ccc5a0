/*
 * Owns a world's ODE objects and advances them, either in the caller's thread through step() or in
 * a thread of its own through run(). Both paths use stepLocked() to wake, drive, collide, solve
 * and put to sleep, and publishLocked() to send the result to the snapshot channel. Bodies,
 * joints, planes and fixations sit in tables addressed by slot. The methods ending in Locked
 * expect control_'s mutex to be held. Changes set changed_, and structural ones also invalidate
 * the snapshot builder, so a world that sleeps untouched skips both solving and encoding.
 */
#include "sim/world_state.h"

#include <quorel/body.h>
#include <quorel/palette.h>
#include <quorel/world.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>

#include "mesh.h"
#include "sim/contacts.h"
#include "sim/handle_access.h"
#include "sim/joint_ops.h"
#include "sim/ode_library.h"
#include "sim/pacer.h"
#include "sim/snapshot_builder.h"
#include "snapshot/snapshot.h"
#include "snapshot/snapshot_channel.h"
#include "trace/trace.h"

namespace quorel {

namespace {

// World settings: a thin surface layer and a bound on the speed at which
// contacts push bodies apart keep resting stacks quiet.
constexpr double CONTACT_SURFACE_LAYER = 0.001;
constexpr double CONTACT_MAX_CORRECTING_VELOCITY = 1.0;

// Regions kept at most for waking; more are merged into one, which wakes
// more bodies than needed but never fewer.
constexpr std::size_t MAX_WAKE_REGIONS = 64;

// A removed body's box is grown by this part of its largest extent, and by
// WAKE_MARGIN, so that bodies resting on it within the contacts' softness
// are found.
constexpr double WAKE_GROWTH = 0.01;
constexpr double WAKE_MARGIN = 0.01;

// The identity of the next world made.
std::atomic<std::uint64_t> nextIdentity{1};

// Boxes are laid out as ODE does it, low and high for x, then y, then z. One axis without overlap
// is enough to part them; touching counts as meeting, so [0, 1] and [1, 2] overlap.
bool boxesMeet(const double* a, const double* b) {
    for (int k = 0; k < 3; ++k)
        if (a[2 * k] > b[2 * k + 1] || b[2 * k] > a[2 * k + 1]) return false;
    return true;
}

}  // namespace

WorldState::WorldState(World* owner)
    : owner_(owner),
      step_(DEFAULT_STEP_SECONDS),
      builder_(std::make_unique<SnapshotBuilder>()),
      channel_(std::make_shared<SnapshotChannel>()),
      identity_(nextIdentity++) {
    // Comes before the other ODE calls and is matched by releaseOde() at the end of close().
    acquireOde();
    prepareOdeThread();
    world_ = dWorldCreate();
    // ODE's default step threading is one state shared by every world: two
    // worlds stepped at the same time would corrupt it. Each world gets a
    // threading implementation of its own, run in the stepping thread.
    threading_ = dThreadingAllocateSelfThreadedImplementation();
    dWorldSetStepThreadingImplementation(world_, dThreadingImplementationGetFunctions(threading_),
                                         threading_);
    space_ = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ);
    contacts_ = dJointGroupCreate(0);
    // The library decides when bodies sleep (sleepLocked()), not ODE.
    dWorldSetAutoDisableFlag(world_, 0);
    dWorldSetERP(world_, DEFAULT_ERROR_REDUCTION);
    dWorldSetCFM(world_, DEFAULT_CONSTRAINT_MIXING);
    dWorldSetQuickStepNumIterations(world_, iterations_);
    dWorldSetContactSurfaceLayer(world_, CONTACT_SURFACE_LAYER);
    dWorldSetContactMaxCorrectingVel(world_, CONTACT_MAX_CORRECTING_VELOCITY);
}

WorldState::~WorldState() {
    close();
}

// For callers about to use ODE, which needs its data set up in the thread that calls it. Methods
// that only read or set the library's own fields take control_.lock() directly. Once the world is
// closed there is nothing to prepare for.
std::unique_lock<std::mutex> WorldState::lock() {
    std::unique_lock<std::mutex> guard = control_.lock();
    if (world_) prepareOdeThread();
    return guard;
}

// Runs its work once: a second call, such as the destructor's after World's, finds world_ null and
// returns. The thread is stopped before the lock is taken, because stop() takes the same mutex and
// the thread needs it to finish.
void WorldState::close() {
    stop(false);
    std::unique_lock<std::mutex> guard = lock();
    if (!world_) return;
    // Drops the NO_SLOT places from the creation orders, since the loops below index with each
    // slot unchecked.
    compactLocked();
    // Objects that outlive the world keep their last records, made now.
    for (std::uint32_t slot : bodies_.order()) {
        BodyState& b = bodies_[slot];
        // The record is encoded while the ODE body can still be read; only then are the pointers
        // cleared and the handle detached.
        b.detached.resize(ELEMENT_WIRE_SIZE);
        encodeBody(b, b.detached.data());
        b.body = nullptr;
        b.geom = nullptr;
        b.hidden.clear();
        if (b.handle) HandleAccess::detach(*b.handle);
    }
    for (std::uint32_t slot : joints_.order()) {
        JointState& j = joints_[slot];
        // Reads the joint's last positions from ODE, so it must precede clearing the pointers on
        // the next line.
        freezeJointLocked(j);
        j.joint = j.frictionRows = j.springRows = j.coneRow = nullptr;
    }
    for (std::uint32_t slot : planes_.order()) planes_[slot].geom = nullptr;
    for (std::uint32_t slot : fixations_.order()) fixations_[slot].joint = nullptr;
    stepContacts_.clear();
    if (ray_) dGeomDestroy(ray_);
    ray_ = nullptr;
    // The order matters: the space takes its geometries with it, and only then may the data they
    // point to be released. The world goes before the threading implementation it was given.
    const auto destroy = [this] {
        dJointGroupDestroy(contacts_);
        dSpaceDestroy(space_);
        // Their geometries gone with the space, hulls and mesh data may go.
        for (std::uint32_t slot : bodies_.order()) bodies_[slot].keep.clear();
        dWorldDestroy(world_);
        dThreadingFreeImplementation(threading_);
    };
    // After a failure of ODE in a step, its state may fail ODE's checks
    // again: what cannot be freed is left.
    std::string failure;
    if (odeFailure_.empty())
        destroy();
    else if (!runGuarded(destroy, failure))
        trace(TRACE_ERRORS, "the ODE objects of a failed simulation are left unfreed: %s", failure.c_str());
    // From here on the null world_ is what tells the other methods that the world is closed.
    world_ = nullptr;
    owner_ = nullptr;
    releaseOde();
}

// Takes threadLock_ before the state's mutex, the same order as stop(), so the two cannot
// deadlock. Starting a world that already runs succeeds and changes nothing.
Status WorldState::start() {
    if (control_.insideCallback()) return Status::failure("World::start: called from the step callback");
    std::lock_guard<std::mutex> threadGuard(threadLock_);
    std::unique_lock<std::mutex> guard = lock();
    if (started_) return Status();
    if (!world_) return Status::failure("World::start: the world is closed");
    // Both flags are set before the thread exists and with the lock held; run() begins by taking
    // that lock, so it cannot see them half set. stopping_ may still be true from an earlier
    // stop().
    started_ = true;
    stopping_ = false;
    // Bodies may have been moved by raw ODE calls since the last snapshot:
    // encode everything anew, and step even a scene that was asleep.
    structureChangedLocked();
    try {
        thread_ = std::thread(&WorldState::run, this);
    } catch (const std::system_error& e) {
        // No thread was made, so the flag is taken back; otherwise a later stop() would join a
        // thread that does not exist.
        started_ = false;
        trace(TRACE_ERRORS, "cannot start the simulation thread: %s", e.what());
        return Status::failure(std::string("cannot start the simulation thread: ") + e.what());
    }
    trace(TRACE_DETAILS, "simulation started, %g s a step", step_);
    return Status();
}

void WorldState::stop(bool rethrow) {
    // In the step callback the simulation thread would be joining itself, so the call is ignored
    // there.
    if (control_.insideCallback()) return;
    std::exception_ptr thrown;
    {
        // Held across the join, so that of two concurrent callers one joins and the other then
        // finds started_ false.
        std::lock_guard<std::mutex> threadGuard(threadLock_);
        {
            std::unique_lock<std::mutex> guard = control_.lock();
            if (!started_) return;
            // Set under the lock, so run() cannot test its wait condition, miss the change and
            // then sleep through the notification. The lock is released before the join because
            // run() needs it to wake up and leave its loop.
            stopping_ = true;
        }
        wake_.notify_all();
        // After a failed step run() has already returned by itself, yet started_ stays true until
        // this join.
        thread_.join();
        std::unique_lock<std::mutex> guard = control_.lock();
        started_ = false;
        // Those waiting for a single step learn that it will not come.
        control_.endSingleStepsLocked(false);
        thrown = control_.takeThrownLocked();
    }
    // Thrown after both locks are released, so a handler may call the world again.
    if (thrown && rethrow) std::rethrow_exception(thrown);
}

bool WorldState::started() {
    std::unique_lock<std::mutex> guard = control_.lock();
    return started_;
}

// Runs the steps in the caller's thread, publishing a snapshot after each one, whereas run()
// publishes one for a whole batch. Zero steps succeed without publishing anything.
Status WorldState::step(int steps) {
    if (control_.insideCallback()) return Status::failure("World::step: called from the step callback");
    std::unique_lock<std::mutex> guard = lock();
    if (started_) return Status::failure("World::step: the simulation thread runs");
    if (!world_) return Status::failure("World::step: the world is closed");
    if (steps < 0) return Status::failure("World::step: " + std::to_string(steps) + " steps");
    changedLocked();  // raw ODE calls may have woken bodies since the last call
    for (int i = 0; i < steps; ++i) {
        // On failure the kept exception is taken under the lock and thrown without it. Steps done
        // before the failed one stay counted and published.
        if (!stepLocked()) {
            std::exception_ptr thrown = control_.takeThrownLocked();
            guard.unlock();
            std::rethrow_exception(thrown);
        }
        publishLocked();
    }
    return Status();
}

Status WorldState::setGravity(double x, double y, double z) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return Status::failure(formatted("gravity %g %g %g is not finite", x, y, z));
    std::unique_lock<std::mutex> guard = lock();
    if (!world_) return Status::failure("setGravity: the world is closed");
    dWorldSetGravity(world_, x, y, z);
    changedLocked();
    // ODE does not wake a sleeping body when gravity changes, so a box resting under the old
    // gravity would stay where it is. Removed slots and fixed shapes, which have no body, are
    // passed over.
    for (std::uint32_t slot : bodies_.order())
        if (slot != NO_SLOT && bodies_[slot].body) dBodyEnable(bodies_[slot].body);
    return Status();
}

Vec3 WorldState::gravity() {
    std::unique_lock<std::mutex> guard = lock();
    Vec3 g;
    if (!world_) return g;
    dVector3 v;
    dWorldGetGravity(world_, v);
    g.x = v[0];
    g.y = v[1];
    g.z = v[2];
    return g;
}

Status WorldState::setTimeStep(double seconds) {
    std::unique_lock<std::mutex> guard = control_.lock();
    // run() gives the step length to its pacer once, when it starts, so a change made under it
    // would leave the two disagreeing.
    if (started_) return Status::failure("setTimeStep: the simulation thread runs");
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(seconds >= MIN_STEP_SECONDS && seconds <= MAX_STEP_SECONDS))
        return Status::failure(formatted("time step %g s is not between %g and %g s", seconds,
                                         MIN_STEP_SECONDS, MAX_STEP_SECONDS));
    step_ = seconds;
    return Status();
}

double WorldState::timeStep() {
    std::unique_lock<std::mutex> guard = control_.lock();
    return step_;
}

std::uint64_t WorldState::steps() {
    std::unique_lock<std::mutex> guard = control_.lock();
    return steps_;
}

// The first look avoids waiting for a step in progress. The second, under the lock, is needed
// because another thread may have published in between. A snapshot is built here only if none was
// ever published and the world is open.
std::shared_ptr<const Snapshot> WorldState::snapshot() {
    std::shared_ptr<const Snapshot> latest = channel_->latest();
    if (latest) return latest;
    std::unique_lock<std::mutex> guard = lock();
    latest = channel_->latest();
    if (!latest && world_) publishLocked();
    return channel_->latest();
}

void WorldState::onStep(StepControl::Callback callback) {
    std::unique_lock<std::mutex> guard = control_.lock();
    control_.setCallbackLocked(std::move(callback));
}

void WorldState::pause() {
    std::unique_lock<std::mutex> guard = control_.lock();
    control_.pauseLocked();
    // A paused run() may sleep without a deadline, and a running one until its next step is due;
    // the notification makes it look at the new state now. resume() needs it for the same reason.
    wake_.notify_all();
}

void WorldState::resume() {
    std::unique_lock<std::mutex> guard = control_.lock();
    control_.resumeLocked();
    wake_.notify_all();
}

bool WorldState::paused() {
    std::unique_lock<std::mutex> guard = control_.lock();
    return control_.pausedLocked();
}

// Without the simulation thread the step is made here at once. With it, the world must be paused:
// the step is handed to run() as a request and awaited. The answer is false when the world is
// closed, runs unpaused, is in its callback, or stops before the step is made.
bool WorldState::stepOnce() {
    std::unique_lock<std::mutex> guard = lock();
    if (!world_ || control_.insideCallback()) return false;
    if (!started_) {
        changedLocked();  // as step(): raw ODE calls may have woken bodies
        if (!stepLocked()) {
            std::exception_ptr thrown = control_.takeThrownLocked();
            guard.unlock();
            std::rethrow_exception(thrown);
        }
        publishLocked();
        return true;
    }
    if (!control_.pausedLocked()) return false;
    // The request lives on this call's stack, so the wait below may end only when the request is
    // marked over, by run() or by stop(). Waiting releases the lock, which lets the simulation
    // thread make the step.
    StepControl::SingleStep request;
    control_.askSingleStepLocked(&request);
    wake_.notify_all();
    control_.singleStepped().wait(guard, [&] { return request.over; });
    return request.done;
}

Status WorldState::setRealTimeFactor(double factor) {
    std::unique_lock<std::mutex> guard = control_.lock();
    if (!control_.setFactorLocked(factor))
        return Status::failure(formatted("real-time factor %g is not greater than 0", factor));
    wake_.notify_all();
    return Status();
}

double WorldState::realTimeFactor() {
    std::unique_lock<std::mutex> guard = control_.lock();
    return control_.factorLocked();
}

WorldStatistics WorldState::statistics() {
    std::unique_lock<std::mutex> guard = control_.lock();
    return control_.statisticsLocked();
}

// Makes the ODE body and its first geometry and enters them in the table. The shape itself comes
// from `makeGeom`, so the same code serves whatever geometry the caller wants.
std::uint32_t WorldState::addBodyLocked(Body* handle, std::uint8_t type, const double param[6], double radius,
                                        const dMass& mass, const std::function<dGeomID(dSpaceID)>& makeGeom) {
    BodyState b;
    b.handle = handle;
    b.body = dBodyCreate(world_);
    dBodySetMass(b.body, &mass);

    b.geom = makeGeom(space_);
    dGeomSetBody(b.geom, b.body);
    b.type = type;
    std::copy_n(param, 6, b.param);
    b.radius = radius;
    // The colour follows the number of bodies ever made, not of those present, so removing one
    // does not shift the colours of later ones; after PALETTE_SIZE bodies the colours repeat.
    std::copy_n(PALETTE[bodiesMade_++ % PALETTE_SIZE], 3, b.couleur);
    // A new body leaves the snapshot builder's work valid: it finds each
    // body's record where the last snapshot had it, so only what was not
    // encoded yet is read from ODE.
    changedLocked();
    const std::uint32_t slot = bodies_.add(std::move(b));
    // The body's data is its slot plus one, for the step's islands.
    dBodySetData(bodies_[slot].body, reinterpret_cast<void*>(static_cast<std::uintptr_t>(slot) + 1));
    return slot;
}

// The body's place in the creation order is emptied and the order closed
// up once before the next snapshot, so removing many bodies costs each of
// them a constant time.
void WorldState::removeBodyLocked(std::uint32_t slot) {
    // Added shapes share the first shape's ODE body, so only their geometries are destroyed here;
    // the body itself goes once, further down.
    for (std::uint32_t shape : bodies_[slot].shapes) {
        wakeAroundLocked(bodies_[shape].geom);
        dGeomDestroy(bodies_[shape].geom);
        for (dGeomID g : bodies_[shape].hidden) dGeomDestroy(g);
        bodies_.remove(shape);
        bodies_[shape] = BodyState{};
    }
    BodyState& b = bodies_[slot];
    // Must come before dGeomDestroy(), as the region to wake is read from the geometry's box.
    wakeAroundLocked(b.geom);
    for (std::uint32_t j : b.joints) {
        JointState& joint = joints_[j];
        // Saves the joint's positions while both of its bodies still exist. The joint keeps its
        // own slot and loses just the link to this body.
        freezeJointLocked(joint);
        joint.dirty = true;  // its link to the body goes, even when it was frozen already
        if (joint.a == slot) joint.a = NO_SLOT;
        if (joint.b == slot) joint.b = NO_SLOT;
        // The body at the other end may have been held up by this one, so it is woken to move
        // freely.
        for (std::uint32_t other : {joint.a, joint.b})
            if (other != NO_SLOT) dBodyEnable(bodies_[other].body);
    }
    for (dGeomID g : b.hidden) {
        wakeAroundLocked(g);
        dGeomDestroy(g);
    }
    dGeomDestroy(b.geom);
    if (b.body) dBodyDestroy(b.body);
    kept_.pairs.clear();  // a geometry made later may have a removed one's address
    bodies_.remove(slot);
    // Emptying the entry releases what it owned for its geometries, so it follows their
    // destruction.
    bodies_[slot] = BodyState{};
    changedLocked();
}

namespace {

// Whether (x, y, z) and the quaternion q are the identity pose.
bool identityPose(const double position[3], const double q[4]) {
    // Compared exactly, with the quaternion's real part first. (-1, 0, 0, 0) is the same rotation
    // but does not pass; it is then set as an ordinary offset.
    return position[0] == 0 && position[1] == 0 && position[2] == 0 && q[0] == 1 && q[1] == 0 && q[2] == 0 &&
           q[3] == 0;
}

}  // namespace

// Adds another geometry to the body of slot `first`, with a slot of its own that shares the
// handle, ODE body and colour. The body's mass is not touched here.
std::uint32_t WorldState::addShapeLocked(std::uint32_t first, std::uint8_t type, const double param[6],
                                         double radius, const std::function<dGeomID(dSpaceID)>& makeGeom,
                                         const double position[3], const double rotation[4]) {
    BodyState s;
    const BodyState& owner = bodies_[first];
    s.handle = owner.handle;
    s.body = owner.body;
    s.first = first;
    s.geom = makeGeom(space_);
    dGeomSetBody(s.geom, s.body);
    s.type = type;
    std::copy_n(param, 6, s.param);
    s.radius = radius;
    std::copy_n(owner.couleur, 3, s.couleur);
    const std::uint32_t slot = bodies_.add(std::move(s));
    bodies_[first].shapes.push_back(slot);
    offsetShapeLocked(slot, position, rotation);
    changedLocked();
    return slot;
}

// ODE accepts an offset only for a geometry that already has a body, so this must follow
// dGeomSetBody().
void WorldState::offsetShapeLocked(std::uint32_t slot, const double position[3], const double rotation[4]) {
    // The identity is left unset: the geometry then has the body's very
    // pose, to the bit.
    if (identityPose(position, rotation)) return;
    dGeomID g = bodies_[slot].geom;
    dGeomSetOffsetPosition(g, position[0], position[1], position[2]);
    const dQuaternion q = {rotation[0], rotation[1], rotation[2], rotation[3]};
    dGeomSetOffsetQuaternion(g, q);
    bodies_[slot].dirty = true;
}

// Without a body the geometry is placed in world coordinates and does not move in a step. It
// shares the table with the bodies, which is why loops over them test for a null body.
std::uint32_t WorldState::addFixedShapeLocked(std::uint8_t type, const double param[6], double radius,
                                              const std::function<dGeomID(dSpaceID)>& makeGeom,
                                              const double position[3], const double rotation[4]) {
    BodyState s;
    s.geom = makeGeom(space_);
    dGeomSetPosition(s.geom, position[0], position[1], position[2]);
    const dQuaternion q = {rotation[0], rotation[1], rotation[2], rotation[3]};
    dGeomSetQuaternion(s.geom, q);
    s.type = type;
    std::copy_n(param, 6, s.param);
    s.radius = radius;
    std::copy_n(GROUND_COLOR, 3, s.couleur);
    // Bodies asleep where it appears are woken, to meet it.
    wakeAroundLocked(s.geom);
    changedLocked();
    return bodies_.add(std::move(s));
}

// Adds a geometry that collides for `slot` but has no table entry of its own. The pose is relative
// to the body if the owner has one, and in world coordinates otherwise.
void WorldState::addHiddenGeomLocked(std::uint32_t slot, const std::function<dGeomID(dSpaceID)>& makeGeom,
                                     const double position[3], const double rotation[4]) {
    BodyState& owner = bodies_[slot];
    dGeomID g = makeGeom(space_);
    const dQuaternion q = {rotation[0], rotation[1], rotation[2], rotation[3]};
    if (owner.body) {
        dGeomSetBody(g, owner.body);
        if (!identityPose(position, rotation)) {
            dGeomSetOffsetPosition(g, position[0], position[1], position[2]);
            dGeomSetOffsetQuaternion(g, q);
        }
    } else {
        dGeomSetPosition(g, position[0], position[1], position[2]);
        dGeomSetQuaternion(g, q);
    }
    // ODE keeps this as a raw pointer, so the owner's surface must live as long as the geometry
    // uses it.
    if (owner.surface) dGeomSetData(g, owner.surface.get());
    owner.hidden.push_back(g);
    wakeAroundLocked(g);
    changedLocked();
}

// Uses a lock of its own, so looking up a mesh does not wait for a step. A mesh whose id is
// already present is ignored and the first one stays.
void WorldState::registerMesh(const std::shared_ptr<const meshes::Mesh>& mesh) {
    if (!mesh) return;
    std::lock_guard<std::mutex> guard(meshLock_);
    meshes_.emplace(mesh->id, mesh);
}

std::shared_ptr<const meshes::Mesh> WorldState::meshById(std::uint64_t id) const {
    std::lock_guard<std::mutex> guard(meshLock_);
    auto it = meshes_.find(id);
    return it == meshes_.end() ? nullptr : it->second;
}

// Creates the ODE joint for the type and lists its slot with each body it joins, so that removing
// a body can find it.
std::uint32_t WorldState::addJointLocked(std::uint32_t a, std::uint32_t b, std::uint8_t type) {
    JointState j;
    j.type = type;
    switch (type) {
        case TYPE_ROTULE:
            j.joint = dJointCreateBall(world_, nullptr);
            break;
        case TYPE_GLISSIERE:
            j.joint = dJointCreateSlider(world_, nullptr);
            break;
        case TYPE_CARDAN:
            j.joint = dJointCreateUniversal(world_, nullptr);
            break;
        case TYPE_CHARNIERE2:
            j.joint = dJointCreateHinge2(world_, nullptr);
            break;
        default:
            // An unlisted type becomes a hinge; the recorded type is changed with it, so that
            // record and ODE joint agree.
            j.type = TYPE_CHARNIERE;
            j.joint = dJointCreateHinge(world_, nullptr);
            break;
    }
    // Without a second body, the first is joined to the fixed world.
    dJointAttach(j.joint, bodies_[a].body, b == NO_SLOT ? nullptr : bodies_[b].body);
    j.a = a;
    j.b = b;
    std::copy_n(HINGE_COLOR, 3, j.couleur);
    const std::uint32_t slot = joints_.add(std::move(j));
    bodies_[a].joints.push_back(slot);
    if (b != NO_SLOT) bodies_[b].joints.push_back(slot);
    structureChangedLocked();
    return slot;
}

// Makes the extra angular motor row on first use and returns the same one afterwards. It joins the
// same two bodies as the main joint.
dJointID WorldState::coneRowLocked(JointState& joint) {
    if (joint.coneRow) return joint.coneRow;
    joint.coneRow = dJointCreateAMotor(world_, nullptr);
    dJointAttach(joint.coneRow, dJointGetBody(joint.joint, 0), dJointGetBody(joint.joint, 1));
    dJointSetAMotorMode(joint.coneRow, dAMotorUser);
    dJointSetAMotorNumAxes(joint.coneRow, 1);
    dJointSetAMotorAxis(joint.coneRow, 0, 0, 1, 0, 0);
    // With a maximum torque of zero the row has no effect until a caller gives it one.
    dJointSetAMotorParam(joint.coneRow, dParamFMax, 0);
    return joint.coneRow;
}

void WorldState::removeJointLocked(std::uint32_t slot) {
    JointState& j = joints_[slot];
    for (std::uint32_t body : {j.a, j.b}) {
        // An end is NO_SLOT when it was the fixed world from the start or when its body was
        // removed before the joint.
        if (body == NO_SLOT) continue;
        std::vector<std::uint32_t>& list = bodies_[body].joints;
        list.erase(std::find(list.begin(), list.end(), slot));
        dBodyEnable(bodies_[body].body);
    }
    for (dJointID rows : {j.frictionRows, j.springRows, j.coneRow})
        if (rows) dJointDestroy(rows);
    dJointDestroy(j.joint);
    joints_.remove(slot);
    joints_[slot] = JointState{};
    structureChangedLocked();
}

// Body `b` comes first in the ODE joint and `a` second; with `a` as NO_SLOT, `b` is fixed to the
// world and swapped stays false.
std::uint32_t WorldState::addFixationLocked(std::uint32_t a, std::uint32_t b) {
    FixationState f;
    f.joint = dJointCreateFixed(world_, nullptr);
    dJointAttach(f.joint, bodies_[b].body, a == NO_SLOT ? nullptr : bodies_[a].body);
    // Records the present relative pose as the one to hold, so it must come after the bodies are
    // attached.
    dJointSetFixed(f.joint);
    f.swapped = a != NO_SLOT;
    // ODE writes the joint's forces through this pointer during steps. Being on the heap, the
    // feedback keeps its address when `f` is moved into the table.
    f.feedback = std::make_unique<dJointFeedback>();
    *f.feedback = dJointFeedback{};
    dJointSetFeedback(f.joint, f.feedback.get());
    changedLocked();
    return fixations_.add(std::move(f));
}

void WorldState::removeFixationLocked(std::uint32_t slot) {
    FixationState& f = fixations_[slot];
    // dJointGetBody() gives null for the fixed world's side, which has nothing to wake.
    for (int k = 0; k < 2; ++k)
        if (dBodyID body = dJointGetBody(f.joint, k)) dBodyEnable(body);
    dJointDestroy(f.joint);
    fixations_.remove(slot);
    fixations_[slot] = FixationState{};
    changedLocked();
}

// A plane that is not usable still gets a slot with its coefficients and colour, but no geometry,
// so nothing collides with it.
std::uint32_t WorldState::addPlaneLocked(const double coefficients[4], bool usable) {
    PlaneState p;
    std::copy_n(coefficients, 4, p.coefficients);
    std::copy_n(GROUND_COLOR, 3, p.couleur);
    if (usable)
        p.geom = dCreatePlane(space_, coefficients[0], coefficients[1], coefficients[2], coefficients[3]);
    structureChangedLocked();
    return planes_.add(std::move(p));
}

void WorldState::removePlaneLocked(std::uint32_t slot) {
    PlaneState& p = planes_[slot];
    if (p.geom) {
        dGeomDestroy(p.geom);
        // A plane has no bounded box to search around, so every sleeping body is woken at the next
        // step.
        wakeAll_ = true;
    }
    planes_.remove(slot);
    planes_[slot] = PlaneState{};
    structureChangedLocked();
}

// Goes further than changedLocked(): the builder's earlier work is discarded too, so the next
// snapshot is encoded anew.
void WorldState::structureChangedLocked() {
    builder_->invalidate();
    changedLocked();
}

// Keeps the joint's look and both axes' positions as they are now, for use after its ODE joint or
// a body is gone. A second call returns early, so the first values kept stay.
void WorldState::freezeJointLocked(JointState& joint) {
    if (joint.frozen || !joint.joint) return;
    liveJointLook(joint, joint.frozenPosition, joint.frozenParams);
    for (int k = 0; k < 2; ++k) {
        joint.axes[k].unwrapped = unwrappedPosition(joint, k);
        joint.axes[k].wrapped = wrappedPosition(joint, k);
    }
    joint.frozen = true;
    joint.dirty = true;
}

// Only notes a region; the bodies in it are woken by wakeLocked() in the next step. For a box of 2
// by 1 by 0.5 the growth is 0.01 * 2 + 0.01 = 0.03 on each side.
void WorldState::wakeAroundLocked(dGeomID geom) {
    std::array<double, 6> box;
    dGeomGetAABB(geom, box.data());
    double extent = 0;
    for (int k = 0; k < 3; ++k) extent = std::max(extent, box[2 * k + 1] - box[2 * k]);
    const double grow = WAKE_GROWTH * extent + WAKE_MARGIN;
    for (int k = 0; k < 3; ++k) {
        box[2 * k] -= grow;
        box[2 * k + 1] += grow;
    }
    // With 64 regions noted, the next one is stretched to cover them and takes their place,
    // leaving a list of one.
    if (wakeRegions_.size() == MAX_WAKE_REGIONS) {
        for (const auto& r : wakeRegions_)
            for (int k = 0; k < 3; ++k) {
                box[2 * k] = std::min(box[2 * k], r[2 * k]);
                box[2 * k + 1] = std::max(box[2 * k + 1], r[2 * k + 1]);
            }
        wakeRegions_.clear();
    }
    wakeRegions_.push_back(box);
}

void WorldState::wakeLocked() {
    if (!wakeAll_ && wakeRegions_.empty()) return;
    for (std::uint32_t slot : bodies_.order()) {
        if (slot == NO_SLOT) continue;
        // An added shape has its own slot but shares the body, so a body is woken when the box of
        // any of its table shapes meets a region.
        const BodyState& b = bodies_[slot];
        if (!b.body || dBodyIsEnabled(b.body)) continue;
        bool woken = wakeAll_;
        double box[6];
        dGeomGetAABB(b.geom, box);
        for (std::size_t r = 0; r < wakeRegions_.size() && !woken; ++r)
            woken = boxesMeet(box, wakeRegions_[r].data());
        if (woken) dBodyEnable(b.body);
    }
    wakeRegions_.clear();
    wakeAll_ = false;
}

// Receives from dSpaceCollide() the pairs whose boxes may touch and passes them on to have contact
// joints made.
void WorldState::nearCallback(void* data, dGeomID a, dGeomID b) {
    WorldState* u = static_cast<WorldState*>(data);
    const dBodyID ba = dGeomGetBody(a), bb = dGeomGetBody(b);
    if (ba && bb) {
        // A body's data is its slot plus one (see addBodyLocked()).
        const auto sa = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(dBodyGetData(ba)) - 1);
        const auto sb = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(dBodyGetData(bb)) - 1);
        const std::uint32_t ga = u->bodies_[sa].group, gb = u->bodies_[sb].group;
        // Group 0 means no group: two bodies in group 3 pass through each other, while two in
        // group 0, or one in 3 and one in 4, go on to addContacts(). A pair with a bodiless
        // geometry skips this test.
        if (ga != 0 && ga == gb) return;
    }
    addContacts(u->world_, u->contacts_, u->step_, a, b, u->stepContacts_, &u->kept_);
}

// Makes one step; on false the exception is held by control_ for the caller to take. The user's
// callback runs first, so its changes count in this very step and in the state saved before the
// first one.
bool WorldState::stepLocked() {
    const auto began = StepControl::Clock::now();
    if (owner_ && !control_.runCallbackLocked(*owner_)) return false;
    // When every body sleeps and nothing was changed, ODE would do nothing.
    if (steps_ == 0 && !loaded_) loaded_ = saveLocked();
    if (!asleep_ || changed_) {
        // A failure of ODE stops the simulation as a callback that throws
        // does, and stop() throws it; ODE's state is left half done, so the
        // world is not stepped again and its ODE objects are not freed.
        std::string failure;
        if (odeFailure_.empty() && !runGuarded(
                                       [this] {
                                           // Waking comes first, so that woken bodies take part in
                                           // this step. Motors are set and contacts gathered
                                           // before the solver, which needs both, and sleep is
                                           // judged on the result.
                                           wakeLocked();
                                           for (std::uint32_t slot : joints_.order())
                                               if (slot != NO_SLOT) driveJointLocked(joints_[slot], step_);
                                           stepContacts_.clear();
                                           kept_.nextStep();
                                           dSpaceCollide(space_, this, &WorldState::nearCallback);
                                           solveLocked();
                                           sleepLocked();
                                       },
                                       failure)) {
            odeFailure_ = failure;
            trace(TRACE_ERRORS, "the simulation stops: %s", failure.c_str());
        }
        // odeFailure_ stays set, so later calls end here with the same message and do not touch
        // ODE again.
        if (!odeFailure_.empty()) {
            control_.keepThrownLocked(
                std::make_exception_ptr(OdeFailure("the simulation stopped: " + odeFailure_)));
            return false;
        }
        // Contact joints serve a single step; left in the group, they would be solved again beside
        // the next step's.
        dJointGroupEmpty(contacts_);
        for (std::uint32_t slot : joints_.order())
            if (slot != NO_SLOT) trackJointLocked(joints_[slot]);
    } else {
        stepContacts_.clear();  // nothing touched anything in this step
    }
    // Counted even when the scene sleeps, so simulated time goes on.
    ++steps_;
    control_.steppedLocked(StepControl::Clock::now() - began, step_);
    return true;
}

// Sends the current state to the channel. While the scene sleeps unchanged, the last snapshot is
// reissued with a new step count and time instead of being encoded again.
void WorldState::publishLocked() {
    compactLocked();
    if (asleep_ && !changed_ && channel_->latest()) {
        channel_->publish(builder_->restamp(steps_, steps_ * step_));
        return;
    }
    changed_ = false;
    channel_->publish(builder_->build(bodies_, planes_, joints_, steps_, steps_ * step_));
    // Judged after a full build, so the snapshot showing the bodies at rest has gone out before
    // restamping begins. While asleep_ is false, steps go on being solved.
    asleep_ = builder_->awake() == 0;
}

void WorldState::traceStatistics(std::uint64_t stepsInSecond, double seconds) {
    const double rate = stepsInSecond / seconds;
    // 200 steps in one second with a step of 0.005 s give a rate of 200 and a factor of 1.00.
    trace(TRACE_STATISTICS, "%.0f steps/s, real-time factor %.2f", rate, rate * step_);
}

// The simulation thread's loop: bring the pacer up to date, make the steps that are due or asked
// for, publish, then sleep until the next is due or something changes. The lock is held while the
// state is used and released in the waits, which is when other threads get in.
void WorldState::run() {
    using Clock = StepControl::Clock;
    std::unique_lock<std::mutex> lock = this->lock();
    Pacer pacer = control_.makePacerLocked(step_, Clock::now());
    control_.restartSecondLocked(Clock::now());
    auto statisticsStart = Clock::now();
    std::uint64_t statisticsSteps = steps_;
    while (!stopping_) {
        // Read before the requests are served. One arriving later makes the count differ from this
        // value, so the wait at the end of the loop returns at once instead of missing it.
        const std::uint64_t requests = control_.requestsLocked();
        control_.updateLocked(pacer, Clock::now());
        if (pacer.paused()) {
            // One step and its snapshot for each single step asked for.
            for (StepControl::SingleStep* request : control_.takeSingleStepsLocked()) {
                const bool stepped = stepLocked();
                if (stepped) publishLocked();
                control_.endSingleStepLocked(request, stepped);
                if (!stepped) return;
            }
        } else {
            // May be zero after an early wake-up, or several when the thread is late; the whole
            // batch then gets one snapshot.
            const int due = pacer.due(Clock::now());
            control_.countDroppedLocked(pacer);
            for (int i = 0; i < due; ++i)
                if (!stepLocked()) {
                    // The callback threw: the simulation stops here; stop()
                    // joins the thread and throws it again.
                    if (i > 0) publishLocked();
                    control_.endSingleStepsLocked(false);
                    return;
                }
            if (due > 0) {
                publishLocked();
                // Single steps asked for before a resume are met by these.
                control_.endSingleStepsLocked(true);
            }
        }
        const auto now = Clock::now();
        if (now - statisticsStart >= std::chrono::seconds(1)) {
            traceStatistics(steps_ - statisticsSteps,
                            std::chrono::duration<double>(now - statisticsStart).count());
            statisticsStart = now;
            statisticsSteps = steps_;
        }
        control_.handOff(lock);
        const auto woken = [&] { return stopping_ || control_.requestsLocked() != requests; };
        // Reads the clock anew, as the steps and the hand-off took time. A result of max() means
        // that no step is due by the clock, so only a request or a stop ends the wait.
        const Clock::time_point next = pacer.next(Clock::now());
        if (next == Clock::time_point::max())
            wake_.wait(lock, woken);
        else
            wake_.wait_until(lock, next, woken);
    }
}

// Closing up the creation orders here, once per snapshot, leaves them without NO_SLOT places until
// the next removal.
void WorldState::compactLocked() {
    bodies_.compact();
    joints_.compact();
    planes_.compact();
    fixations_.compact();
}

}  // namespace quorel
