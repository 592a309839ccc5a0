// What every moving joint does alike, whatever its kind: reading and
// counting its positions, driving it each step as its control says, and
// the handle operations its public class forwards to.
#pragma once

#include <ode/ode.h>
#include <quorel/joint_control.h>
#include <quorel/joint_reaction.h>
#include <quorel/records.h>
#include <quorel/status.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "sim/states.h"
#include "sim/world_state.h"

namespace quorel {

class World;
class Body;
class WorldState;

// The number of axes a joint of `type` is driven along (a ball joint: none
// of one position; its friction and damping act about the world's three).
int jointAxes(std::uint8_t type);

// Whether the joint's axis `axis` turns (its position an angle) rather than
// slides.
bool angularAxis(std::uint8_t type);

// ODE's own position along the axis: an angle wrapped to -pi..pi, or a
// slider's travel in metres.
double wrappedPosition(const JointState& joint, int axis);

// The position counted through every turn, as of now.
double unwrappedPosition(const JointState& joint, int axis);

// The axis's rate, in radians or metres per second.
double positionRate(const JointState& joint, int axis);

// Starts counting the axis's position afresh from ODE's (after its axis
// or anchor is set).
void resetPosition(JointState& joint, int axis);

// Before a step of `seconds`: sets the stops, the drive, the friction and
// the spring rows of the joint as its control says, from its positions now.
void driveJointLocked(JointState& joint, double seconds);

// After a step: counts the turns the joint's angles made in it.
void trackJointLocked(JointState& joint);

// The handle operations. `state` null means no joint was made (each then
// does nothing, or returns zero); `what` names the joint in messages.
namespace joint_handle {

// Makes a joint of `type` between a and b (b null: to the world) and
// returns the state and slot through the last two; the error, empty when
// made.
std::string make(World& world, Body& a, Body* b, std::uint8_t type, const char* what,
                 std::shared_ptr<WorldState>& state, std::uint32_t& slot);
void destroy(const std::shared_ptr<WorldState>& state, std::uint32_t slot);
Status setControl(const std::shared_ptr<WorldState>& state, std::uint32_t slot, int axis,
                  const JointControl& control);
JointControl control(const std::shared_ptr<WorldState>& state, std::uint32_t slot, int axis);
Status setLimits(const std::shared_ptr<WorldState>& state, std::uint32_t slot, int axis, double low,
                 double high);
void clearLimits(const std::shared_ptr<WorldState>& state, std::uint32_t slot, int axis);
double position(const std::shared_ptr<WorldState>& state, std::uint32_t slot, int axis);
double rate(const std::shared_ptr<WorldState>& state, std::uint32_t slot, int axis);
void setColor(const std::shared_ptr<WorldState>& state, std::uint32_t slot, std::uint8_t r, std::uint8_t g,
              std::uint8_t b);
element_s record(const std::shared_ptr<WorldState>& state, std::uint32_t slot, std::uint8_t type);
dJointID joint(const std::shared_ptr<WorldState>& state, std::uint32_t slot);

// What the joint did to its bodies in the last step (see JointReaction);
// zero without a joint, before its first step or once it is frozen.
JointReaction reaction(const std::shared_ptr<WorldState>& state, std::uint32_t slot);

// The same for a fixed joint's slot.
JointReaction fixedReaction(const std::shared_ptr<WorldState>& state, std::uint32_t slot);

// Calls change(JointState&) under the world's lock, then resets the counted
// positions when `resets`, marks the record changed and wakes the joint's
// bodies; does nothing when there is no joint.
template <typename Change>
void change(const std::shared_ptr<WorldState>& state, std::uint32_t slot, bool resets, Change&& change) {
    if (!state) return;
    std::unique_lock<std::mutex> lock = state->lock();
    if (!state->openLocked()) return;
    JointState& j = state->jointLocked(slot);
    if (!j.joint || j.frozen) return;
    std::forward<Change>(change)(j);
    if (resets)
        for (int k = 0; k < jointAxes(j.type); ++k) resetPosition(j, k);
    j.dirty = true;
    for (std::uint32_t body : {j.a, j.b})
        if (body != NO_SLOT && state->bodyLocked(body).body) dBodyEnable(state->bodyLocked(body).body);
    state->changedLocked();
}

}  // namespace joint_handle

}  // namespace quorel
