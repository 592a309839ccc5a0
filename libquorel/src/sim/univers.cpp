#include <quorel/charniere.h>
#include <quorel/gd_objet.h>
#include <quorel/plan.h>
#include <quorel/univers.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "sim/contacts.h"
#include "sim/snapshot_builder.h"
#include "sim/step_clock.h"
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

// Routes ODE's own messages to the traces instead of standard error.
void odeMessage(int number, const char* message, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, message, args);
    trace(TRACE_ERRORS, "ODE message %d: %s", number, text);
}

template <typename T>
void eraseFrom(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

Univers::Univers()
    : builder_(std::make_unique<SnapshotBuilder>()), channel_(std::make_shared<SnapshotChannel>()) {
    dInitODE2(0);
    dAllocateODEDataForThread(dAllocateMaskAll);
    dSetMessageHandler(odeMessage);
    dRandSetSeed(ODE_RANDOM_SEED);
    world_ = dWorldCreate();
    space_ = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ);
    contacts_ = dJointGroupCreate(0);
    dWorldSetAutoDisableFlag(world_, 1);
    dWorldSetContactSurfaceLayer(world_, CONTACT_SURFACE_LAYER);
    dWorldSetContactMaxCorrectingVel(world_, CONTACT_MAX_CORRECTING_VELOCITY);
}

Univers::~Univers() {
    stop();
    std::lock_guard<std::mutex> guard(lock_);
    compactLocked();
    // Objects that outlive the world keep their last records, read now.
    for (GD_Objet* b : bodies_) {
        b->detached_ = std::make_unique<const element_s>(b->record());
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
    dCloseODE();
}

void Univers::start() {
    std::lock_guard<std::mutex> threadGuard(threadLock_);
    std::lock_guard<std::mutex> guard(lock_);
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
    std::lock_guard<std::mutex> threadGuard(threadLock_);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard<std::mutex> guard(lock_);
    started_ = false;
}

bool Univers::started() const {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
}

bool Univers::advance(int steps) {
    std::lock_guard<std::mutex> guard(lock_);
    if (started_) return false;
    dAllocateODEDataForThread(dAllocateMaskAll);
    changedLocked();  // raw ODE calls may have woken bodies since the last call
    for (int i = 0; i < steps; ++i) {
        stepLocked();
        publishLocked();
    }
    return true;
}

void Univers::setGravity(double x, double y, double z) {
    std::lock_guard<std::mutex> guard(lock_);
    dWorldSetGravity(world_, x, y, z);
    changedLocked();
    for (GD_Objet* b : bodies_)
        if (b) dBodyEnable(b->body);
}

bool Univers::setStep(double seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    if (started_ || !(seconds >= MIN_STEP_SECONDS && seconds <= MAX_STEP_SECONDS)) return false;
    step_ = seconds;
    return true;
}

double Univers::step() const {
    std::lock_guard<std::mutex> guard(lock_);
    return step_;
}

std::uint64_t Univers::steps() const {
    std::lock_guard<std::mutex> guard(lock_);
    return steps_;
}

std::shared_ptr<SnapshotChannel> Univers::channel() const {
    return channel_;
}

std::shared_ptr<const Snapshot> Univers::snapshot() {
    std::shared_ptr<const Snapshot> latest = channel_->latest();
    if (latest) return latest;
    std::lock_guard<std::mutex> guard(lock_);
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
    for (Charniere* j : body->joints_) {
        j->freezeLocked();
        j->dirty_ = true;  // its link to the body goes, even when it was frozen already
        if (j->a_ == body) j->a_ = nullptr;
        if (j->b_ == body) j->b_ = nullptr;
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
    structureChangedLocked();
}

void Univers::addJointLocked(Charniere* joint) {
    joint->index_ = joints_.size();
    joints_.push_back(joint);
    structureChangedLocked();
}

void Univers::removeJointLocked(Charniere* joint) {
    joints_[joint->index_] = nullptr;
    jointsRemoved_ = true;
    structureChangedLocked();
}

void Univers::structureChangedLocked() {
    builder_->invalidate();
    changedLocked();
}

void Univers::nearCallback(void* data, dGeomID a, dGeomID b) {
    Univers* u = static_cast<Univers*>(data);
    addContacts(u->world_, u->contacts_, a, b);
}

void Univers::stepLocked() {
    if (asleep_ && !changed_) {
        // Every body sleeps and nothing was changed: ODE would do nothing.
        ++steps_;
        return;
    }
    dSpaceCollide(space_, this, &Univers::nearCallback);
    dWorldQuickStep(world_, step_);
    dJointGroupEmpty(contacts_);
    ++steps_;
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
    trace(TRACE_STATISTICS, "%.0f steps/s, real-time factor %.2f", rate, rate * step_);
}

void Univers::run() {
    using Clock = StepClock::Clock;
    dAllocateODEDataForThread(dAllocateMaskAll);
    std::unique_lock<std::mutex> lock(lock_);
    const auto stepDuration =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step_));
    StepClock clock(stepDuration, MAX_CATCH_UP_STEPS, Clock::now());
    auto statisticsStart = Clock::now();
    std::uint64_t statisticsSteps = steps_;
    while (!stopping_) {
        const int due = clock.due(Clock::now());
        for (int i = 0; i < due; ++i) stepLocked();
        if (due > 0) publishLocked();
        const auto now = Clock::now();
        if (now - statisticsStart >= std::chrono::seconds(1)) {
            traceStatistics(steps_ - statisticsSteps,
                            std::chrono::duration<double>(now - statisticsStart).count());
            statisticsStart = now;
            statisticsSteps = steps_;
        }
        wake_.wait_until(lock, clock.next(), [this] { return stopping_; });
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
