// A value holding all a world's state that stepping changes, to step on
// from it again (World::saveState(), World::restoreState()).
#pragma once

#include <quorel/export.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorel {

struct SavedStateData;

// The state of a world at one moment: the step count; every body's pose,
// velocities, pending forces, whether it sleeps and its sleep timer; each
// hinge's motor and stops; the world's share of ODE's random generator.
// Copyable (copies share the same immutable data); empty when default-made.
//
// Stepping on from a restored state gives the same trajectory, to the bit,
// as stepping on from the moment it was saved, provided that one thread
// steps the world and that no other world steps at the same time in the
// process: ODE's random generator, which its iterative solver draws from,
// is one for the whole process, and each world sets its own share of it
// before its step and takes it back after.
class QUOREL_API SavedState {
  public:
    // An empty state, which restoreState() refuses.
    SavedState();
    ~SavedState();
    // Copies share the saved data, which never changes.
    SavedState(const SavedState&);
    // Shares the saved data of `other`.
    SavedState& operator=(const SavedState& other);

    // Whether it holds nothing (made by default).
    bool empty() const;

    // The number of steps the world had run when it was saved.
    std::uint64_t steps() const;

    // The number of bodies it holds.
    std::size_t bodies() const;

  private:
    friend struct SavedStateAccess;
    explicit SavedState(std::shared_ptr<const SavedStateData> data);
    std::shared_ptr<const SavedStateData> data_;
};

}  // namespace quorel
