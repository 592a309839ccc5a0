#include <quorel/world.h>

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
    double realTimeFactor() override { return world_.paused() ? 0.0 : world_.statistics().realTimeFactor; }

  private:
    World& world_;
};
}  // namespace

World::World(const WorldDef& def)
    : state_(std::make_shared<WorldState>(this)),
      source_(StateSourceAccess::make(state_->channel(), std::make_unique<WorldControl>(*this))) {
    Status s = state_->setGravity(def.gravity.x, def.gravity.y, def.gravity.z);
    if (s.ok()) s = state_->setTimeStep(def.timeStep);
    if (!s.ok()) {
        error_ = s.message();
        trace(TRACE_ERRORS, "%s", error_.c_str());
    }
}

World::World(double gx, double gy, double gz) : World(WorldDef{Vec3{gx, gy, gz}, DEFAULT_STEP_SECONDS}) {}

World::~World() {
    // Control calls in progress end first (a step asked for is run by the
    // thread, still going); then none reaches the world being closed.
    StateSourceAccess::detach(*source_);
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

double World::time() const {
    return state_->steps() * state_->timeStep();
}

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

}  // namespace quorel
