/*
 * Gives users a world whose calls pass to a shared WorldState, where the locking and the work are
 * done. What is added here is the setup from a WorldDef, the gathering of refused settings into
 * error_, and the source through which WorldControl lets others pause, resume and step the world.
 * WorldControl holds a plain reference to the World, so the destructor must detach the source
 * before it closes the state.
 */
#include <quorel/world.h>

#include "sim/registry_meshes.h"
#include "sim/world_state.h"
#include "snapshot/state_source_access.h"
#include "trace/trace.h"

namespace quorel {

namespace {
// A world's control hooks, as its source lends them.
class WorldControl : public SourceControl {
  public:
    explicit WorldControl(World& world) : world_(world) {}
    bool paused() override { return world_.paused(); }
    void pause() override { world_.pause(); }
    void resume() override { world_.resume(); }
    bool stepOnce() override { return world_.stepOnce(); }
    // A paused world answers 0 instead of the factor in its statistics.
    double realTimeFactor() override { return world_.paused() ? 0.0 : world_.statistics().realTimeFactor; }

  private:
    World& world_;
};
}  // namespace

// The source is built on the state's channel, so state_ has to be initialized before source_.
World::World(const WorldDef& def)
    : state_(std::make_shared<WorldState>(this)),
      source_(StateSourceAccess::make(state_->channel(), std::make_unique<WorldControl>(*this))) {
    state_->setContactForces(def.contactForces);
    // Its servers answer viewers' mesh requests from its registry.
    state_->setMeshProvider(std::make_shared<RegistryMeshes>(state_));
    // The list is evaluated whole before the loop starts, so one refused setting does not keep the
    // others from being applied. Two refusals end up in error_ as "first; second", and the world
    // still exists although ok() is false.
    for (Status s :
         {state_->setGravity(def.gravity.x, def.gravity.y, def.gravity.z), state_->setTimeStep(def.timeStep),
          state_->setSolver(def.solver, def.iterations),
          state_->setJointSoftness(def.errorReduction, def.constraintMixing), state_->setSleep(def.sleep)})
        if (!s.ok()) {
            if (!error_.empty()) error_ += "; ";
            error_ += s.message();
            trace(TRACE_ERRORS, "%s", s.message().c_str());
        }
}

namespace {

WorldDef withGravity(double gx, double gy, double gz) {
    WorldDef def;
    def.gravity = Vec3{gx, gy, gz};
    return def;
}

}  // namespace

// Settings other than gravity keep WorldDef's defaults.
World::World(double gx, double gy, double gz) : World(withGravity(gx, gy, gz)) {}

void World::setContactForces(bool measured) {
    state_->setContactForces(measured);
}

World::~World() {
    // Control calls in progress end first (a step asked for is run by the
    // thread, still going); then none reaches the world being closed.
    StateSourceAccess::detach(*source_);
    // close() stops the thread without throwing again what a step callback threw, so such an
    // exception does not leave this destructor.
    state_->close();
}

bool World::ok() const {
    return error_.empty();
}

const std::string& World::error() const {
    return error_;
}

Status World::start() {
    return state_->start();
}

// `true` asks for an exception that ended the simulation thread to be thrown again here, in the
// caller's thread.
void World::stop() {
    state_->stop(true);
}

bool World::started() const {
    return state_->started();
}

Status World::step(int steps) {
    return state_->step(steps);
}

Status World::setGravity(double x, double y, double z) {
    return state_->setGravity(x, y, z);
}

Vec3 World::gravity() const {
    return state_->gravity();
}

Status World::setTimeStep(double seconds) {
    return state_->setTimeStep(seconds);
}

double World::timeStep() const {
    return state_->timeStep();
}

std::uint64_t World::steps() const {
    return state_->steps();
}

// Time is the step count times the present step length, the same product that stamps the
// snapshots: 200 steps of 0.005 s read as 1 s.
double World::time() const {
    return state_->steps() * state_->timeStep();
}

// The caller shares ownership, so the source may outlive the World; its control calls were cut off
// by the destructor by then.
std::shared_ptr<StateSource> World::source() const {
    return source_;
}

void World::onStep(StepCallback callback) {
    state_->onStep(std::move(callback));
}

void World::pause() {
    state_->pause();
}

void World::resume() {
    state_->resume();
}

bool World::paused() const {
    return state_->paused();
}

bool World::stepOnce() {
    return state_->stepOnce();
}

Status World::setRealTimeFactor(double factor) {
    return state_->setRealTimeFactor(factor);
}

double World::realTimeFactor() const {
    return state_->realTimeFactor();
}

WorldStatistics World::statistics() const {
    return state_->statistics();
}

Status World::setSolver(Solver solver, int iterations) {
    return state_->setSolver(solver, iterations);
}

Solver World::solver() const {
    return state_->solver();
}

int World::iterations() const {
    return state_->iterations();
}

Status World::setJointSoftness(double errorReduction, double constraintMixing) {
    return state_->setJointSoftness(errorReduction, constraintMixing);
}

Status World::setSleep(const SleepSettings& settings) {
    return state_->setSleep(settings);
}

SleepSettings World::sleep() const {
    return state_->sleep();
}

SavedState World::saveState() {
    return state_->saveState();
}

Status World::restoreState(const SavedState& state) {
    return state_->restoreState(state);
}

Status World::reset() {
    return state_->reset();
}

std::vector<Contact> World::contacts() const {
    return state_->contacts(nullptr);
}

std::vector<Contact> World::contacts(const Body& body) const {
    return state_->contacts(&body);
}

RayHit World::castRay(const Vec3& origin, const Vec3& direction, double length) const {
    return state_->castRay(origin, direction, length);
}

}  // namespace quorel
