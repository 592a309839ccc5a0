// What a SavedState holds.
#pragma once

#include <ode/ode.h>
#include <quorel/saved_state.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorel {

struct SavedStateData {
    // The world it was saved from (WorldState::identity_: no two worlds of
    // the process have the same).
    std::uint64_t world = 0;
    std::uint64_t steps = 0;
    unsigned long randomSeed = 0;

    struct BodyEntry {
        std::uint32_t slot;
        dBodyID body;
        double position[3];
        // As given to dBodySetQuaternion, which renormalises it: the same
        // call on saving and restoring gives the same bits.
        double quaternion[4];
        double linear[3];
        double angular[3];
        double force[3];
        double torque[3];
        bool enabled;
        bool sleeping;
        double stillFor;
        double stillAt[13];
    };
    std::vector<BodyEntry> bodies;

    struct JointEntry {
        std::uint32_t slot;
        dJointID joint;
        std::vector<double> values;  // saveJointState()'s
    };
    std::vector<JointEntry> joints;

    // What a fixed joint keeps between steps: the reaction it last had (a
    // sleeping joint's is the one it fell asleep with).
    struct FixationEntry {
        std::uint32_t slot;
        dJointID joint;
        dJointFeedback feedback;
    };
    std::vector<FixationEntry> fixations;
};

struct SavedStateAccess {
    static SavedState make(std::shared_ptr<const SavedStateData> data) { return SavedState(std::move(data)); }
    static const SavedStateData* data(const SavedState& state) { return state.data_.get(); }
};

}  // namespace quorel
