// A simulation universe: the ODE world, its collision space, its objects,
// the simulation thread and the latest published snapshot.
#pragma once

#include <cstdint>
#include <memory>

class Snapshot;
class SnapshotChannel;
class UniversState;

// Default simulated time of one step, in seconds.
constexpr double DEFAULT_STEP_SECONDS = 0.01;

// Bounds of the simulated time of a step, in seconds: the wall clock that
// paces the steps counts in nanoseconds and must hold a few steps at once.
constexpr double MIN_STEP_SECONDS = 1e-6;
constexpr double MAX_STEP_SECONDS = 1e9;

// At most this many steps are run at once to catch up with the wall clock;
// time lost beyond them is dropped.
constexpr int MAX_CATCH_UP_STEPS = 4;

// A universe: the world bodies move in, stepped by its own thread after
// start() or by the caller with advance(). Not copyable. Every public method
// may be called from any thread, while the simulation runs.
class Univers {
  public:
    // A universe without gravity and without objects. Initialises ODE and
    // seeds ODE's random generator, so equal scenes advance identically (that
    // generator is the process's: universes stepping at the same time share it).
    Univers();

    // Stops the simulation thread, then frees the world. Objects still alive
    // are left detached: their methods then do nothing.
    virtual ~Univers();

    Univers(const Univers&) = delete;
    Univers& operator=(const Univers&) = delete;

    // Starts the simulation thread, which steps at the wall clock's pace and
    // publishes a snapshot after each step (after the last one when it runs
    // several to catch up); returns at once. Does nothing when already
    // started. When no thread can be made, traces it at level 1 and the
    // universe stays stopped.
    void start();

    // Stops and joins the simulation thread; the objects stay as they are.
    void stop();

    // Whether the simulation thread runs.
    bool started() const;

    // Runs `steps` steps in the caller's thread, publishing a snapshot after
    // each as the simulation thread would. Returns false, doing nothing, when
    // the simulation thread runs.
    bool advance(int steps);

    // Sets the gravity vector.
    void setGravity(double x, double y, double z);

    // Sets the simulated time of a step. Returns false, changing nothing,
    // when the thread runs or when seconds is not between MIN_STEP_SECONDS
    // and MAX_STEP_SECONDS.
    bool setStep(double seconds);

    // Simulated time of one step, in seconds.
    double step() const;

    // Number of steps simulated so far.
    std::uint64_t steps() const;

    // The latest published snapshot; before the first step, one of the scene
    // as built so far.
    std::shared_ptr<const Snapshot> snapshot();

    // The channel the snapshots are published to, shared with servers.
    std::shared_ptr<SnapshotChannel> channel() const;

  private:
    friend struct HandleAccess;  // how the objects reach the universe's state

    // What the universe is, shared with its objects, which outlive it.
    std::shared_ptr<UniversState> state_;
};
