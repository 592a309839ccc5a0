// A simulation universe: the ODE world, its collision space, its objects,
// the simulation thread and the latest published snapshot.
#pragma once

#include <quorel/statistics.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

struct Snapshot;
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

// The real-time factor that asks the simulation thread to step as fast as it
// can (Univers::setRealTimeFactor()).
constexpr double AS_FAST_AS_POSSIBLE = std::numeric_limits<double>::infinity();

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

    // Sets the gravity vector, in metres per second squared, and wakes every
    // body. Ignored (traced at level 1) when not finite.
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

    // What setStepCallback() takes: a function given the universe.
    using StepCallback = std::function<void(Univers& univers)>;

    // Sets the function run before each step, in the thread that steps (the
    // simulation thread, or the caller of advance() or stepOnce()), with the
    // universe's lock held; an empty function removes it. The callback may
    // call every method of the universe and of its objects: called from
    // inside the callback, they know it and take no lock. From there,
    // start(), stop(), advance() and stepOnce() do nothing (returning false
    // where they return something), and the universe must not be destroyed.
    // What it changes holds for the step that follows: a force added there
    // acts during that step. A callback that throws is removed (traced at
    // level 1). Other threads calling the universe's or its objects' methods
    // wait while it runs, so it should be quick: a slow callback makes the
    // simulation fall behind (see statistics()).
    void setStepCallback(StepCallback callback);

    // Pauses the simulation thread after the step it is running: no steps
    // are run (and simulated time stands still) until resume(), except those
    // asked for with stepOnce(). May be called before start(), which then
    // starts paused. Has no effect on advance().
    void pause();

    // Lets a paused simulation thread step again, paced from now on: the
    // time spent paused is neither caught up nor counted as dropped.
    void resume();

    // Whether pause() was called and resume() not since.
    bool paused() const;

    // Runs one step and publishes its snapshot: in the caller's thread when
    // the simulation thread does not run (as advance(1)); when it runs and
    // is paused, by asking it to, and returns once the step is done. Returns
    // false, doing nothing, when the simulation thread runs and is not
    // paused, from the step callback, or when the universe stops before the
    // step is done.
    bool stepOnce();

    // Sets the pace of the simulation thread in simulated seconds per second
    // of wall-clock time: 1 (the default) is real time, 0.5 half speed, 2
    // twice; AS_FAST_AS_POSSIBLE (infinity) runs steps back to back, for
    // batch runs that are also watched. Takes effect at once, paced from
    // now. Returns false, changing nothing, unless factor is greater than 0.
    // Has no effect on advance().
    bool setRealTimeFactor(double factor);

    // The real-time factor asked for (setRealTimeFactor()); what was reached
    // is in statistics().
    double realTimeFactor() const;

    // Figures about the steps: totals, and those of the last second of
    // wall-clock time (see UniversStatistics).
    UniversStatistics statistics() const;

  private:
    friend struct HandleAccess;  // how the objects reach the universe's state

    // What the universe is, shared with its objects, which outlive it.
    std::shared_ptr<UniversState> state_;
};
