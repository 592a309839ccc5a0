#include <quorel/charniere.h>
#include <quorel/gd_objet.h>
#include <quorel/plan.h>
#include <quorel/univers.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "sim/contacts.h"
#include "sim/ode_library.h"
#include "sim/pacer.h"
#include "sim/snapshot_builder.h"
#include "sim/step_control.h"
#include "snapshot/snapshot.h"
#include "snapshot/snapshot_channel.h"
#include "trace/trace.h"

namespace {

// Seed of ODE's random generator, set when a universe is made.
constexpr unsigned long ODE_RANDOM_SEED = 0;

// World settings: a thin surface layer and a bound on the speed at which
// contacts push bodies apart keep resting stacks quiet.
constexpr double CONTACT_SURFACE_LAYER = 0.001;
constexpr double CONTACT_MAX_CORRECTING_VELOCITY = 1.0;

template <typename T>
void eraseFrom(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

Univers::Univers()
    : builder_(std::make_unique<SnapshotBuilder>()),
      channel_(std::make_shared<SnapshotChannel>()),
      control_(std::make_unique<StepControl>(lock_)) {
    acquireOde();
    prepareOdeThread();
    dRandSetSeed(ODE_RANDOM_SEED);
    world_ = dWorldCreate();
    // ODE's default step threading is one state shared by every world: two
    // worlds stepped at the same time would corrupt it. Each world gets a
    // threading implementation of its own, run in the stepping thread.
    threading_ = dThreadingAllocateSelfThreadedImplementation();
    dWorldSetStepThreadingImplementation(world_, dThreadingImplementationGetFunctions(threading_),
                                         threading_);
    space_ = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ);
    contacts_ = dJointGroupCreate(0);
    dWorldSetAutoDisableFlag(world_, 1);
    dWorldSetContactSurfaceLayer(world_, CONTACT_SURFACE_LAYER);
    dWorldSetContactMaxCorrectingVel(world_, CONTACT_MAX_CORRECTING_VELOCITY);
}

Univers::~Univers() {
    stop();
    std::lock_guard<std::mutex> guard(lock_);
    prepareOdeThread();
    compactLocked();
    // Objects that outlive the world keep their last records, read now.
    for (GD_Objet* b : bodies_) {
        b->detached_ = std::make_unique<const element_s>(b->recordLocked());
        b->univers_ = nullptr;
        b->body = nullptr;
    }
    for (Plan* p : planes_) p->univers_ = nullptr;
    for (Charniere* j : joints_) {
        j->freezeLocked();
        j->univers_ = nullptr;
        j->joint_ = nullptr;
    }
    dJointGroupDestroy(contacts_);
    dSpaceDestroy(space_);
    dWorldDestroy(world_);
    dThreadingFreeImplementation(threading_);
    releaseOde();
}

void Univers::start() {
    if (control_->insideCallback()) return;
    std::lock_guard<std::mutex> threadGuard(threadLock_);
    auto guard = control_->lock();
    if (started_) return;
    started_ = true;
    stopping_ = false;
    // Bodies may have been moved by raw ODE calls since the last snapshot:
    // encode everything anew, and step even a scene that was asleep.
    structureChangedLocked();
    try {
        thread_ = std::thread(&Univers::run, this);
    } catch (const std::system_error& e) {
        started_ = false;
        trace(TRACE_ERRORS, "cannot start the simulation thread: %s", e.what());
        return;
    }
    trace(TRACE_DETAILS, "simulation started, %g s a step", step_);
}

void Univers::stop() {
    if (control_->insideCallback()) return;
    std::lock_guard<std::mutex> threadGuard(threadLock_);
    {
        auto guard = control_->lock();
        if (!started_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    auto guard = control_->lock();
    started_ = false;
    // Those waiting for a single step learn that it will not come.
    control_->endSingleStepsLocked(false);
}

bool Univers::started() const {
    auto guard = control_->lock();
    return started_;
}

bool Univers::advance(int steps) {
    auto guard = control_->lock();
    if (started_ || control_->insideCallback()) return false;
    prepareOdeThread();
    changedLocked();  // raw ODE calls may have woken bodies since the last call
    for (int i = 0; i < steps; ++i) {
        stepLocked();
        publishLocked();
    }
    return true;
}

void Univers::setGravity(double x, double y, double z) {
    auto guard = control_->lock();
    prepareOdeThread();
    dWorldSetGravity(world_, x, y, z);
    changedLocked();
    for (GD_Objet* b : bodies_)
        if (b) dBodyEnable(b->body);
}

bool Univers::setStep(double seconds) {
    auto guard = control_->lock();
    if (started_ || !(seconds >= MIN_STEP_SECONDS && seconds <= MAX_STEP_SECONDS)) return false;
    step_ = seconds;
    return true;
}

double Univers::step() const {
    auto guard = control_->lock();
    return step_;
}

std::uint64_t Univers::steps() const {
    auto guard = control_->lock();
    return steps_;
}

std::shared_ptr<SnapshotChannel> Univers::channel() const {
    return channel_;
}

void Univers::setStepCallback(StepCallback callback) {
    auto guard = control_->lock();
    control_->setCallbackLocked(std::move(callback));
}

void Univers::pause() {
    auto guard = control_->lock();
    control_->pauseLocked();
    wake_.notify_all();
}

void Univers::resume() {
    auto guard = control_->lock();
    control_->resumeLocked();
    wake_.notify_all();
}

bool Univers::paused() const {
    auto guard = control_->lock();
    return control_->pausedLocked();
}

bool Univers::stepOnce() {
    auto guard = control_->lock();
    if (control_->insideCallback()) return false;
    if (!started_) {
        prepareOdeThread();
        changedLocked();  // as advance(): raw ODE calls may have woken bodies
        stepLocked();
        publishLocked();
        return true;
    }
    if (!control_->pausedLocked()) return false;
    StepControl::SingleStep request;
    control_->askSingleStepLocked(&request);
    wake_.notify_all();
    control_->singleStepped().wait(guard, [&] { return request.over; });
    return request.done;
}

bool Univers::setRealTimeFactor(double factor) {
    auto guard = control_->lock();
    if (!control_->setFactorLocked(factor)) return false;
    wake_.notify_all();
    return true;
}

double Univers::realTimeFactor() const {
    auto guard = control_->lock();
    return control_->factorLocked();
}

UniversStatistics Univers::statistics() const {
    auto guard = control_->lock();
    return control_->statisticsLocked();
}

std::shared_ptr<const Snapshot> Univers::snapshot() {
    std::shared_ptr<const Snapshot> latest = channel_->latest();
    if (latest) return latest;
    auto guard = control_->lock();
    latest = channel_->latest();
    if (!latest) publishLocked();
    return channel_->latest();
}

// Adding or removing a body does not invalidate the snapshot builder: it
// finds each body's record where the last snapshot had it, so only what was
// not encoded yet is read from ODE.
void Univers::addBodyLocked(GD_Objet* body) {
    body->index_ = bodies_.size();
    bodies_.push_back(body);
    changedLocked();
}

// The body's slot is emptied and the list compacted once before the next
// snapshot, so removing many bodies costs each of them a constant time.
void Univers::removeBodyLocked(GD_Objet* body) {
    bodies_[body->index_] = nullptr;
    bodiesRemoved_ = true;
    wakeAroundLocked(body->geom_);
    for (Charniere* j : body->joints_) {
        j->freezeLocked();
        j->dirty_ = true;  // its link to the body goes, even when it was frozen already
        if (j->a_ == body) j->a_ = nullptr;
        if (j->b_ == body) j->b_ = nullptr;
        for (GD_Objet* other : {j->a_, j->b_})
            if (other) dBodyEnable(other->body);
    }
    body->joints_.clear();
    changedLocked();
}

void Univers::addPlaneLocked(Plan* plane) {
    planes_.push_back(plane);
    structureChangedLocked();
}

void Univers::removePlaneLocked(Plan* plane) {
    eraseFrom(planes_, plane);
    if (plane->valid()) wakeAll_ = true;
    structureChangedLocked();
}

void Univers::addJointLocked(Charniere* joint) {
    joint->index_ = joints_.size();
    joints_.push_back(joint);
    structureChangedLocked();
}

void Univers::removeJointLocked(Charniere* joint) {
    joints_[joint->index_] = nullptr;
    for (GD_Objet* body : {joint->a_, joint->b_})
        if (body) dBodyEnable(body->body);
    jointsRemoved_ = true;
    structureChangedLocked();
}

void Univers::structureChangedLocked() {
    builder_->invalidate();
    changedLocked();
}

// Regions kept at most; more are merged into one, which wakes more bodies
// than needed but never fewer.
constexpr std::size_t MAX_WAKE_REGIONS = 64;

// A removed body's box is grown by this part of its largest extent, and by
// WAKE_MARGIN, so that bodies resting on it within the contacts' softness
// are found.
constexpr double WAKE_GROWTH = 0.01;
constexpr double WAKE_MARGIN = 0.01;

void Univers::wakeAroundLocked(dGeomID geom) {
    if (!geom) return;
    std::array<double, 6> box;
    dGeomGetAABB(geom, box.data());
    double extent = 0;
    for (int k = 0; k < 3; ++k) extent = std::max(extent, box[2 * k + 1] - box[2 * k]);
    const double grow = WAKE_GROWTH * extent + WAKE_MARGIN;
    for (int k = 0; k < 3; ++k) {
        box[2 * k] -= grow;
        box[2 * k + 1] += grow;
    }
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

void Univers::wakeLocked() {
    if (!wakeAll_ && wakeRegions_.empty()) return;
    for (GD_Objet* b : bodies_) {
        if (!b || dBodyIsEnabled(b->body)) continue;
        bool woken = wakeAll_;
        double box[6];
        dGeomGetAABB(b->geom_, box);
        for (std::size_t r = 0; r < wakeRegions_.size() && !woken; ++r) {
            const auto& w = wakeRegions_[r];
            woken = box[0] <= w[1] && w[0] <= box[1] && box[2] <= w[3] && w[2] <= box[3] && box[4] <= w[5] &&
                    w[4] <= box[5];
        }
        if (woken) dBodyEnable(b->body);
    }
    wakeRegions_.clear();
    wakeAll_ = false;
}

void Univers::nearCallback(void* data, dGeomID a, dGeomID b) {
    Univers* u = static_cast<Univers*>(data);
    addContacts(u->world_, u->contacts_, a, b);
}

void Univers::stepLocked() {
    const auto began = StepControl::Clock::now();
    control_->runCallbackLocked(*this);
    // When every body sleeps and nothing was changed, ODE would do nothing.
    if (!asleep_ || changed_) {
        wakeLocked();
        dSpaceCollide(space_, this, &Univers::nearCallback);
        dWorldQuickStep(world_, step_);
        dJointGroupEmpty(contacts_);
    }
    ++steps_;
    control_->steppedLocked(StepControl::Clock::now() - began, step_);
}

void Univers::publishLocked() {
    compactLocked();
    if (asleep_ && !changed_ && channel_->latest()) {
        channel_->publish(builder_->restamp(steps_, steps_ * step_));
        return;
    }
    changed_ = false;
    channel_->publish(builder_->build(bodies_, planes_, joints_, steps_, steps_ * step_));
    asleep_ = builder_->awake() == 0;
}

void Univers::traceStatistics(std::uint64_t stepsInSecond, double seconds) {
    const double rate = stepsInSecond / seconds;
    trace(TRACE_STATISTICS, "%.0f steps/s, real-time factor %.2f, %d viewers, %.0f replies/s", rate,
          rate * step_, channel_->viewers.load(), channel_->replies.exchange(0) / seconds);
}

void Univers::run() {
    using Clock = StepControl::Clock;
    prepareOdeThread();
    std::unique_lock<std::mutex> lock(lock_);
    Pacer pacer = control_->makePacerLocked(step_, Clock::now());
    control_->restartSecondLocked(Clock::now());
    auto statisticsStart = Clock::now();
    std::uint64_t statisticsSteps = steps_;
    channel_->replies.store(0);
    while (!stopping_) {
        const std::uint64_t requests = control_->requestsLocked();
        control_->updateLocked(pacer, Clock::now());
        if (pacer.paused()) {
            // One step and its snapshot for each single step asked for.
            for (StepControl::SingleStep* request : control_->takeSingleStepsLocked()) {
                stepLocked();
                publishLocked();
                control_->endSingleStepLocked(request, true);
            }
        } else {
            const int due = pacer.due(Clock::now());
            control_->countDroppedLocked(pacer);
            for (int i = 0; i < due; ++i) stepLocked();
            if (due > 0) {
                publishLocked();
                // Single steps asked for before a resume are met by these.
                control_->endSingleStepsLocked(true);
            }
        }
        const auto now = Clock::now();
        if (now - statisticsStart >= std::chrono::seconds(1)) {
            traceStatistics(steps_ - statisticsSteps,
                            std::chrono::duration<double>(now - statisticsStart).count());
            statisticsStart = now;
            statisticsSteps = steps_;
        }
        control_->handOff(lock);
        const auto woken = [&] { return stopping_ || control_->requestsLocked() != requests; };
        const Clock::time_point next = pacer.next(Clock::now());
        if (next == Clock::time_point::max())
            wake_.wait(lock, woken);
        else
            wake_.wait_until(lock, next, woken);
    }
}

void Univers::compactLocked() {
    // The null entries go, the others keep their order and are renumbered.
    if (bodiesRemoved_) {
        bodies_.erase(std::remove(bodies_.begin(), bodies_.end(), nullptr), bodies_.end());
        for (std::size_t i = 0; i < bodies_.size(); ++i) bodies_[i]->index_ = i;
    }
    if (jointsRemoved_) {
        joints_.erase(std::remove(joints_.begin(), joints_.end(), nullptr), joints_.end());
        for (std::size_t i = 0; i < joints_.size(); ++i) joints_[i]->index_ = i;
    }
    bodiesRemoved_ = jointsRemoved_ = false;
}
