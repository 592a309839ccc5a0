#include <quorel/body.h>
#include <quorel/hinge.h>
#include <quorel/world.h>

#include <cmath>
#include <utility>

#include "sim/handle_access.h"
#include "sim/world_state.h"
#include "trace/trace.h"

namespace quorel {

namespace {

constexpr double PI = 3.14159265358979323846;

bool finite3(float x, float y, float z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

}  // namespace

Hinge::Hinge(World& world, Body& a, Body& b) : slot_(NO_SLOT) {
    const std::shared_ptr<WorldState>& state = HandleAccess::state(world);
    if (&a == &b || HandleAccess::state(a) != state || HandleAccess::state(b) != state) {
        error_ = "a hinge needs two different bodies of its world; none is made";
        trace(TRACE_ERRORS, "%s", error_.c_str());
        return;  // without a state: it takes no part in the world
    }
    std::unique_lock<std::mutex> lock = state->lock();
    if (!state->openLocked() || HandleAccess::slot(a) == NO_SLOT || HandleAccess::slot(b) == NO_SLOT) return;
    state_ = state;
    slot_ = state_->addJointLocked(HandleAccess::slot(a), HandleAccess::slot(b));
}

Hinge::~Hinge() {
    if (!state_) return;
    std::unique_lock<std::mutex> lock = state_->lock();
    if (state_->openLocked()) state_->removeJointLocked(slot_);
}

Status Hinge::setAnchor(double x, double y, double z) {
    if (!finite3(x, y, z)) {
        return Status::failure(formatted("setAnchor: (%g, %g, %g) is not finite", x, y, z));
    }
    if (!state_) return Status();
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked()) return Status();
    JointState& j = state_->jointLocked(slot_);
    dJointSetHingeAnchor(j.joint, x, y, z);
    j.dirty = true;
    state_->changedLocked();
    return Status();
}

Status Hinge::setAxis(double x, double y, double z) {
    if (!finite3(x, y, z) || (x == 0 && y == 0 && z == 0)) {
        return Status::failure(formatted("setAxis: (%g, %g, %g) is not a direction", x, y, z));
    }
    if (!state_) return Status();
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked()) return Status();
    JointState& j = state_->jointLocked(slot_);
    dJointSetHingeAxis(j.joint, x, y, z);
    j.dirty = true;
    state_->changedLocked();
    return Status();
}

void Hinge::setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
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

element_s Hinge::record() const {
    std::uint8_t bytes[ELEMENT_WIRE_SIZE];
    if (!state_) {
        encodeUnmadeJoint(bytes);
    } else {
        std::unique_lock<std::mutex> lock = state_->lock();
        encodeJoint(state_->jointLocked(slot_), bytes);
    }
    return decodeElement(bytes);
}

bool Hinge::ok() const {
    return error_.empty();
}

const std::string& Hinge::error() const {
    return error_;
}

dJointID Hinge::joint() const {
    if (!state_) return nullptr;
    std::unique_lock<std::mutex> lock = state_->lock();
    return state_->jointLocked(slot_).joint;
}

Hinge::Hinge(World& world, Body& a) : slot_(NO_SLOT) {
    const std::shared_ptr<WorldState>& state = HandleAccess::state(world);
    if (HandleAccess::state(a) != state) {
        error_ = "a hinge to the world needs a body of its world; none is made";
        trace(TRACE_ERRORS, "%s", error_.c_str());
        return;
    }
    std::unique_lock<std::mutex> lock = state->lock();
    if (!state->openLocked() || HandleAccess::slot(a) == NO_SLOT) return;
    state_ = state;
    slot_ = state_->addJointLocked(HandleAccess::slot(a), NO_SLOT);
}

template <typename Change>
void Hinge::changeJoint(Change&& change) {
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

template <typename Read>
double Hinge::readJoint(Read&& read) const {
    if (!state_) return 0;
    std::unique_lock<std::mutex> lock = state_->lock();
    if (!state_->openLocked()) return 0;
    const JointState& j = state_->jointLocked(slot_);
    return j.joint ? std::forward<Read>(read)(j.joint) : 0.0;
}

double Hinge::angle() const {
    return readJoint([](dJointID j) { return static_cast<double>(dJointGetHingeAngle(j)); });
}

double Hinge::angleRate() const {
    return readJoint([](dJointID j) { return static_cast<double>(dJointGetHingeAngleRate(j)); });
}

Status Hinge::setLimits(double low, double high) {
    if (!(low >= -PI && low <= high && high <= PI)) {
        return Status::failure(
            formatted("setLimits: stops %g and %g are not -pi <= low <= high <= pi", low, high));
    }
    changeJoint([&](dJointID j) {
        // ODE keeps low <= high at every call: widen first, then narrow.
        dJointSetHingeParam(j, dParamLoStop, -dInfinity);
        dJointSetHingeParam(j, dParamHiStop, high);
        dJointSetHingeParam(j, dParamLoStop, low);
    });
    return Status();
}

void Hinge::clearLimits() {
    changeJoint([](dJointID j) {
        dJointSetHingeParam(j, dParamLoStop, -dInfinity);
        dJointSetHingeParam(j, dParamHiStop, dInfinity);
    });
}

Status Hinge::setMotor(double speed, double maxTorque) {
    if (!std::isfinite(speed) || !(maxTorque >= 0) || !std::isfinite(maxTorque)) {
        return Status::failure(formatted("setMotor: speed %g with torque %g", speed, maxTorque));
    }
    changeJoint([&](dJointID j) {
        dJointSetHingeParam(j, dParamVel, speed);
        dJointSetHingeParam(j, dParamFMax, maxTorque);
    });
    return Status();
}

}  // namespace quorel
