// A simulation world: the ODE world, its collision space, its objects, the
// simulation thread and the latest published snapshot.
#pragma once

#include <quorel/export.h>
#include <quorel/status.h>
#include <quorel/vec3.h>
#include <quorel/world_statistics.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace quorel {

class StateSource;
class WorldState;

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
// can (World::setRealTimeFactor()).
constexpr double AS_FAST_AS_POSSIBLE = std::numeric_limits<double>::infinity();

// What a World is made with.
struct WorldDef {
    // The gravity vector, in metres per second squared (z up: the Earth's).
    Vec3 gravity{0, 0, -9.81};
    // The simulated time of one step, in seconds, from MIN_STEP_SECONDS to
    // MAX_STEP_SECONDS.
    double timeStep = DEFAULT_STEP_SECONDS;
};

// A world: what bodies move in, stepped by its own thread after start() or
// by the caller with step(). Not copyable. Every public method may be called
// from any thread, while the simulation runs.
class QUOREL_API World {
  public:
    // A world as `def` says, without objects; ok() is false (error() says
    // why, and the world keeps no gravity and the default step) when a value
    // of `def` is out of range. Initialises ODE and seeds ODE's random
    // generator, so equal scenes step identically (that generator is the
    // process's: worlds stepping at the same time share it).
    explicit World(const WorldDef& def = WorldDef());

    // A world under gravity (gx, gy, gz), in metres per second squared, with
    // the default step; without gravity when one of them is not finite (ok()
    // is then false). Safe to build before main runs, as a global.
    World(double gx, double gy, double gz);

    // Stops the simulation thread, then frees the world. Objects still alive
    // are left detached: their methods then do nothing.
    virtual ~World();

    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Whether the world was made as asked; error() says why not.
    bool ok() const;
    const std::string& error() const;

    // Starts the simulation thread, which steps at the wall clock's pace and
    // publishes a snapshot after each step (after the last one when it runs
    // several to catch up); returns at once. Does nothing when already
    // started. Fails, the world staying stopped, when no thread can be made.
    Status start();

    // Stops and joins the simulation thread; the objects stay as they are.
    // When the step callback threw since the thread started, the simulation
    // stopped there, and stop() throws that exception again (once).
    void stop();

    // Whether the simulation thread runs.
    bool started() const;

    // Runs `steps` steps in the caller's thread, publishing a snapshot after
    // each as the simulation thread would. Fails, doing nothing, while the
    // simulation thread runs, and from the step callback. When the step
    // callback throws, stepping stops there and step() throws the exception
    // again.
    Status step(int steps);

    // Sets the gravity vector, in metres per second squared, and wakes every
    // body. Fails, changing nothing, when not finite.
    Status setGravity(double x, double y, double z);

    // The gravity vector, in metres per second squared.
    Vec3 gravity() const;

    // Sets the simulated time of a step. Fails, changing nothing, when the
    // thread runs or when seconds is not between MIN_STEP_SECONDS and
    // MAX_STEP_SECONDS.
    Status setTimeStep(double seconds);

    // Simulated time of one step, in seconds.
    double timeStep() const;

    // Number of steps simulated so far.
    std::uint64_t steps() const;

    // Simulated time so far, in seconds: steps() times the step.
    double time() const;

    // The published states of this world, and its pause, resume and
    // stepOnce(), as Server, WebServer and Recorder take them; the same
    // source for the life of the world. It may outlive the world: its
    // control hooks then do nothing.
    std::shared_ptr<StateSource> source() const;

    // What onStep() takes: a function given the world.
    using StepCallback = std::function<void(World& world)>;

    // Sets the function run before each step, in the thread that steps (the
    // simulation thread, or the caller of step() or stepOnce()), with the
    // world's lock held; an empty function removes it. The callback may call
    // every method of the world and of its objects: called from inside the
    // callback, they know it and take no lock. From there, start(), stop(),
    // step() and stepOnce() do nothing (returning a failure or false), and
    // the world must not be destroyed. What it changes holds for the step
    // that follows: a force added there acts during that step. A callback
    // that throws is removed and stops the simulation: step() throws the
    // exception again, or stop() for a started world. Other threads calling
    // the world's or its objects' methods wait while it runs, so it should
    // be quick: a slow callback makes the simulation fall behind (see
    // statistics()).
    void onStep(StepCallback callback);

    // Pauses the simulation thread after the step it is running: no steps
    // are run (and simulated time stands still) until resume(), except those
    // asked for with stepOnce(). May be called before start(), which then
    // starts paused. Has no effect on step().
    void pause();

    // Lets a paused simulation thread step again, paced from now on: the
    // time spent paused is neither caught up nor counted as dropped.
    void resume();

    // Whether pause() was called and resume() not since.
    bool paused() const;

    // Runs one step and publishes its snapshot: in the caller's thread when
    // the simulation thread does not run (as step(1)); when it runs and is
    // paused, by asking it to, and returns once the step is done. Returns
    // false, doing nothing, when the simulation thread runs and is not
    // paused, from the step callback, or when the world stops before the
    // step is done.
    bool stepOnce();

    // Sets the pace of the simulation thread in simulated seconds per second
    // of wall-clock time: 1 (the default) is real time, 0.5 half speed, 2
    // twice; AS_FAST_AS_POSSIBLE (infinity) runs steps back to back, for
    // batch runs that are also watched. Takes effect at once, paced from
    // now. Fails, changing nothing, unless factor is greater than 0. Has no
    // effect on step().
    Status setRealTimeFactor(double factor);

    // The real-time factor asked for (setRealTimeFactor()); what was reached
    // is in statistics().
    double realTimeFactor() const;

    // Figures about the steps: totals, and those of the last second of
    // wall-clock time (see WorldStatistics).
    WorldStatistics statistics() const;

    // The names of release 0.2, for one more release.
    [[deprecated("use step(n)")]] bool advance(int steps) { return step(steps).ok(); }
    [[deprecated("use setTimeStep")]] bool setStep(double seconds) { return setTimeStep(seconds).ok(); }
    [[deprecated("use onStep")]] void setStepCallback(StepCallback callback) { onStep(std::move(callback)); }

  private:
    friend struct HandleAccess;  // how the objects reach the world's state

    // What the world is, shared with its objects, which outlive it.
    std::shared_ptr<WorldState> state_;
    // What servers read; its control hooks reach this world until ~World.
    std::shared_ptr<StateSource> source_;
    // Why the world is not as asked; empty when it is.
    std::string error_;
};

}  // namespace quorel
