/*
 * Makes and drives a hinge between two bodies, or between one body and the world. A constructor
 * that refuses its arguments leaves state_ empty, and the methods then do nothing or return a
 * neutral value. Otherwise state_ and slot_ lead to a joint record in the universe's shared state,
 * reached under that state's lock. Changes also need the universe to be open: anchor, axis and
 * colour mark the record dirty, while stops and motor go through changeJoint, which wakes the
 * bodies.
 */
#include <quorel/charniere.h>
#include <quorel/gd_objet.h>
#include <quorel/univers.h>

#include <cmath>
#include <utility>

#include "sim/handle_access.h"
#include "sim/univers_state.h"
#include "trace/trace.h"

namespace {

constexpr double PI = 3.14159265358979323846;

bool finite3(float x, float y, float z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

}  // namespace

Charniere::Charniere(Univers& univers, GD_Objet& a, GD_Objet& b) : slot_(NO_SLOT) {
    const std::shared_ptr<UniversState>& state = HandleAccess::state(univers);
    // A slot has meaning within one universe's state; one from another universe would pick the
    // wrong body here.
    if (&a == &b || HandleAccess::state(a) != state || HandleAccess::state(b) != state) {
        trace(TRACE_ERRORS, "a hinge needs two different bodies of its universe; none is made");
        return;  // without a state: it takes no part in the universe
    }
    std::unique_lock<std::mutex> lock = state->lock();
    if (!state->openLocked() || HandleAccess::slot(a) == NO_SLOT || HandleAccess::slot(b) == NO_SLOT) return;
    // Set after the checks have passed, because the other methods take a non-empty state_ to mean
    // that slot_ is valid.
    state_ = state;
    slot_ = state_->addJointLocked(HandleAccess::slot(a), HandleAccess::slot(b));
}

Charniere::~Charniere() {
    if (!state_) return;
    std::unique_lock<std::mutex> lock = state_->lock();
    if (state_->openLocked()) state_->removeJointLocked(slot_);
}

void Charniere::setAnchor(float x, float y, float z) {
    if (!state_ || !finite3(x, y, z)) return;
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked()) return;
    JointState& j = state_->jointLocked(slot_);
    dJointSetHingeAnchor(j.joint, x, y, z);
    j.dirty = true;
    state_->changedLocked();
}

void Charniere::setAxe(float x, float y, float z) {
    if (!state_ || !finite3(x, y, z)) return;
    // A zero vector has no direction, so it cannot be normalised into an axis.
    if (x == 0 && y == 0 && z == 0) return;
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked()) return;
    JointState& j = state_->jointLocked(slot_);
    dJointSetHingeAxis(j.joint, x, y, z);
    j.dirty = true;
    state_->changedLocked();
}

void Charniere::setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (!state_) return;
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked()) return;
    JointState& j = state_->jointLocked(slot_);
    j.couleur[0] = r;
    j.couleur[1] = g;
    j.couleur[2] = b;
    j.dirty = true;
    state_->changedLocked();
}

element_s Charniere::record() const {
    std::uint8_t bytes[ELEMENT_WIRE_SIZE];
    if (!state_) {
        encodeUnmadeJoint(bytes);
    } else {
        // There is no test for an open universe here, so the record is read after closing too.
        std::unique_lock<std::mutex> lock = state_->lock();
        encodeJoint(state_->jointLocked(slot_), bytes);
    }
    return decodeElement(bytes);
}

dJointID Charniere::joint() const {
    if (!state_) return nullptr;
    std::unique_lock<std::mutex> lock = state_->lock();
    return state_->jointLocked(slot_).joint;
}

Charniere::Charniere(Univers& univers, GD_Objet& a) : slot_(NO_SLOT) {
    const std::shared_ptr<UniversState>& state = HandleAccess::state(univers);
    if (HandleAccess::state(a) != state) {
        trace(TRACE_ERRORS, "a hinge to the world needs a body of its universe; none is made");
        return;
    }
    std::unique_lock<std::mutex> lock = state->lock();
    if (!state->openLocked() || HandleAccess::slot(a) == NO_SLOT) return;
    state_ = state;
    // NO_SLOT as the second body stands for the world; changeJoint skips it when waking bodies.
    slot_ = state_->addJointLocked(HandleAccess::slot(a), NO_SLOT);
}

// Runs change on the ODE joint, then enables the joined bodies, since ODE does not step disabled
// ones and a hinge at rest would not react to a new motor or stop. The lock is held during change,
// so change must not call a method that takes it again.
template <typename Change>
void Charniere::changeJoint(Change&& change) {
    if (!state_) return;
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked()) return;
    JointState& j = state_->jointLocked(slot_);
    if (!j.joint) return;
    std::forward<Change>(change)(j.joint);
    for (std::uint32_t body : {j.a, j.b})
        if (body != NO_SLOT) dBodyEnable(state_->bodyLocked(body).body);
    state_->changedLocked();
}

// Gives 0 without a state, an open universe or a joint, so a result of 0 can also mean that there
// was nothing to read.
template <typename Read>
double Charniere::readJoint(Read&& read) const {
    if (!state_) return 0;
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked()) return 0;
    const JointState& j = state_->jointLocked(slot_);
    return j.joint ? std::forward<Read>(read)(j.joint) : 0.0;
}

double Charniere::angle() const {
    return readJoint([](dJointID j) { return static_cast<double>(dJointGetHingeAngle(j)); });
}

double Charniere::angleRate() const {
    return readJoint([](dJointID j) { return static_cast<double>(dJointGetHingeAngleRate(j)); });
}

void Charniere::setLimits(double low, double high) {
    // Written as a negated whole so that NaN, which fails each comparison, is refused too. Stops
    // -1 and 2 pass; 2 and -1 do not.
    if (!(low >= -PI && low <= high && high <= PI)) {
        trace(TRACE_ERRORS, "setLimits: stops %g and %g are not -pi <= low <= high <= pi; ignored", low,
              high);
        return;
    }
    // Moving from stops 0 and 1 to 2 and 3, low goes to -infinity, high to 3, then low to 2.
    // Setting low to 2 first would put it above the old high of 1.
    changeJoint([&](dJointID j) {
        // ODE keeps low <= high at every call: widen first, then narrow.
        dJointSetHingeParam(j, dParamLoStop, -dInfinity);
        dJointSetHingeParam(j, dParamHiStop, high);
        dJointSetHingeParam(j, dParamLoStop, low);
    });
}

void Charniere::clearLimits() {
    // Infinite stops mean no stops to ODE.
    changeJoint([](dJointID j) {
        dJointSetHingeParam(j, dParamLoStop, -dInfinity);
        dJointSetHingeParam(j, dParamHiStop, dInfinity);
    });
}

void Charniere::setMotor(double speed, double maxTorque) {
    // The negated comparison catches a NaN torque as well as a negative one.
    if (!std::isfinite(speed) || !(maxTorque >= 0) || !std::isfinite(maxTorque)) {
        trace(TRACE_ERRORS, "setMotor: speed %g with torque %g ignored", speed, maxTorque);
        return;
    }
    changeJoint([&](dJointID j) {
        dJointSetHingeParam(j, dParamVel, speed);
        // This is the most torque the motor may use to reach speed; 0 switches it off.
        dJointSetHingeParam(j, dParamFMax, maxTorque);
    });
}
