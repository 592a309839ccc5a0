/*
 * Forwards the public calls on a universe to a shared UniversState, which does the work. The state
 * gets a plain pointer back to the Univers and may outlive it, so the destructor closes it, which
 * ends the simulation thread and clears that pointer.
 */
#include <quorel/univers.h>

#include "sim/univers_state.h"

Univers::Univers() : state_(std::make_shared<UniversState>(this)) {}

// Letting go of state_ would not be enough: another holder of it would keep the world and its
// thread alive.
Univers::~Univers() {
    state_->close();
}

void Univers::start() {
    state_->start();
}

void Univers::stop() {
    state_->stop();
}

bool Univers::started() const {
    return state_->started();
}

bool Univers::advance(int steps) {
    return state_->advance(steps);
}

void Univers::setGravity(double x, double y, double z) {
    state_->setGravity(x, y, z);
}

bool Univers::setStep(double seconds) {
    return state_->setStep(seconds);
}

double Univers::step() const {
    return state_->step();
}

std::uint64_t Univers::steps() const {
    return state_->steps();
}

std::shared_ptr<const Snapshot> Univers::snapshot() {
    return state_->snapshot();
}

std::shared_ptr<SnapshotChannel> Univers::channel() const {
    return state_->channel();
}

void Univers::setStepCallback(StepCallback callback) {
    state_->setStepCallback(std::move(callback));
}

void Univers::pause() {
    state_->pause();
}

void Univers::resume() {
    state_->resume();
}

bool Univers::paused() const {
    return state_->paused();
}

bool Univers::stepOnce() {
    return state_->stepOnce();
}

bool Univers::setRealTimeFactor(double factor) {
    return state_->setRealTimeFactor(factor);
}

double Univers::realTimeFactor() const {
    return state_->realTimeFactor();
}

UniversStatistics Univers::statistics() const {
    return state_->statistics();
}
