// A simulation world: the ODE world, its collision space, its objects, the
// simulation thread and the latest published snapshot.
#pragma once

#include <quorel/contact.h>
#include <quorel/export.h>
#include <quorel/saved_state.h>
#include <quorel/status.h>
#include <quorel/vec3.h>
#include <quorel/world_statistics.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// How the constraints of a step (contacts, joints, stops) are solved. An
// island is a set of awake bodies joined by joints or touching in the step.
enum class Solver {
    // Each island by the solver that suits it: the exact one for an island
    // that holds a joint (a hinge, a fixed joint: stops then hold within a
    // step's turn and a pendulum keeps its swing), the iterative one for the
    // others (piles, whose cost grows with the exact solver as the cube of
    // their contacts). A world with islands of both kinds runs both solvers
    // in each step, each on its islands.
    Automatic,
    // The exact solver for everything (ODE's dWorldStep): its cost grows as
    // the cube of an island's constraints, about 400 times the iterative
    // one's on a falling pile of 100 boxes (one island of some 800
    // contacts).
    Exact,
    // The iterative solver for everything (ODE's dWorldQuickStep) with
    // WorldDef::iterations: cheap on piles; a heavy body hit hard against a
    // stop goes far past it (a 1 kg ball on a 1 m arm released from
    // horizontal reaches 0.58 rad against a stop at 0.3 rad with 20
    // iterations at 0.01 s, where the exact solver stops it at 0.317).
    Iterative,
};

// Default number of iterations of the iterative solver: ODE's.
constexpr int DEFAULT_SOLVER_ITERATIONS = 20;

// Default error reduction of the joints (ODE's ERP): the share of a joint's
// error (anchor drift, a stop overrun) corrected in one step. With it and
// the exact solver (what Solver::Automatic gives an island with a joint),
// an undamped pendulum released at 1 rad keeps 0.997 of its amplitude after
// 60 s of 0.01 s steps, and 1.0000 at 1 ms; ODE's own 0.2 keeps 0.935 at
// 0.01 s, and bare ODE's defaults (the iterative solver at 20 iterations,
// 0.2) 0.62. The cost is the
// exact solver's: nothing to speak of for a pendulum or an arm of a few
// joints (see Solver::Exact for a pile). Contacts have their own (see
// <quorel/surface.h>).
constexpr double DEFAULT_ERROR_REDUCTION = 0.8;

// Default constraint force mixing of the joints and of friction (ODE's CFM):
// ODE's own in double precision.
constexpr double DEFAULT_CONSTRAINT_MIXING = 1e-10;

// When the library puts bodies to sleep. A sleeping body costs nothing to
// step and is not sent again to viewers; it wakes when anything wakes it (a
// setter, a force, a change of gravity, a body that moves against it, one
// that is removed from under it).
//
// The bodies of an island fall asleep together, once each of them has stayed
// still for `window` seconds: no point of it (its centre, and its bounding
// sphere's surface as it turns) has moved more than `displacement` metres
// from where it was at the start of that time (in an island with contacts
// and without joints, also: none moved faster than `pileSpeed` nor further
// than `pileDisplacement`). A body that moves
// further starts its time again from where it is. So a body at the top of
// its swing or of a throw, for a moment still, does not sleep: a pendulum of
// 1 m released at 0.001 rad stays within 0.3 mm of a point for at most 0.5
// s, at the end of its swing. ODE's own sleeping (its auto-disable, off)
// looks at averaged speeds only, and so froze such a pendulum at release.
// A resting scene falls asleep in about the window: the demo scene in 1.2
// s, 100 boxes on the ground in 0.6 s; a stack of 100 boxes four high, whose
// iterative solving leaves it rattling, in 0.6 s at 1 ms and 1.1 s at 0.01 s.
struct SleepSettings {
    // Whether bodies sleep at all; false: every body is always stepped.
    bool enabled = true;
    // Seconds of stillness before sleep: greater than 0.
    double window = 0.6;
    // Metres: greater than 0.
    double displacement = 3e-4;
    // Metres per second and metres, greater than 0: a body of an island
    // without joints but with contacts (a pile, a box on the ground) is also
    // still at a step where no point of it moves faster than pileSpeed and
    // none is further than pileDisplacement from where it was, as the
    // iterative solver leaves piles rattling by more than `displacement` (a
    // ball rolling at 1 cm/s goes further in the window, and rolls on;
    // one slower comes to rest, as with ODE's own sleeping); a
    // body touching nothing (drifting in space) is judged by its
    // displacement alone.
    double pileSpeed = 0.03;
    double pileDisplacement = 5e-3;
};

// What a World is made with.
struct WorldDef {
    // The gravity vector, in metres per second squared (z up: the Earth's).
    Vec3 gravity{0, 0, -9.81};
    // The simulated time of one step, in seconds, from MIN_STEP_SECONDS to
    // MAX_STEP_SECONDS.
    double timeStep = DEFAULT_STEP_SECONDS;
    // The solver (see Solver) and its iterations, from 1 to 100000, for the
    // islands it solves iteratively.
    Solver solver = Solver::Automatic;
    int iterations = DEFAULT_SOLVER_ITERATIONS;
    // The joints' error reduction (0 to 1) and constraint force mixing (0
    // or more).
    double errorReduction = DEFAULT_ERROR_REDUCTION;
    double constraintMixing = DEFAULT_CONSTRAINT_MIXING;
    // When bodies sleep.
    SleepSettings sleep;
    // Whether ODE measures the force of every contact for contacts()
    // (Contact::force): a few per cent of a pile's step.
    bool contactForces = false;
};

// A world: what bodies move in, stepped by its own thread after start() or
// by the caller with step(). Not copyable. Every public method may be called
// from any thread, while the simulation runs.
class QUOREL_API World {
  public:
    // A world as `def` says, without objects; ok() is false (error() says
    // why, and the world keeps no gravity and the defaults of what was out
    // of range) when a value of `def` is out of range. Initialises ODE. The
    // world has its own share of ODE's random generator, started at the
    // same seed in every world, so equal scenes step identically: it is set
    // before each step and taken back after, so making a world does not
    // disturb another (that generator is the process's: worlds stepping at
    // the same time in two threads draw from it in turns, and then do not
    // step as they would alone).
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

    // Sets the solver and its iterations (see WorldDef); takes effect at the
    // next step. Fails, changing nothing, when iterations is not from 1 to
    // 100000.
    Status setSolver(Solver solver, int iterations = DEFAULT_SOLVER_ITERATIONS);
    Solver solver() const;
    int iterations() const;

    // Sets the joints' error reduction (0 to 1) and constraint force mixing
    // (0 or more). Fails, changing nothing, out of range.
    Status setJointSoftness(double errorReduction, double constraintMixing);

    // Sets when bodies sleep (see SleepSettings); disabling sleep wakes
    // every body. Fails, changing nothing, unless window and displacement
    // are finite and greater than 0.
    Status setSleep(const SleepSettings& settings);
    SleepSettings sleep() const;

    // The world's state now, as a value to give to restoreState(). Saving
    // writes the saved poses back through ODE's setters (which round a
    // rotation: ODE renormalises it), so that the world steps on from
    // exactly what a restore gives. Empty once the world is closed.
    SavedState saveState();

    // Puts the world back into `state`, saved from this world: bodies,
    // hinges' motors and stops, sleep, the step count and the random
    // generator's share. Fails, changing nothing, when the state is empty,
    // from another world, or when a body or hinge it holds is gone or one
    // was added since.
    Status restoreState(const SavedState& state);

    // Puts the world back into the state it had before its first step (its
    // loaded state), as restoreState() does. Fails as restoreState() when
    // bodies or hinges were added or removed since; does nothing before the
    // first step.
    Status reset();

    // Whether ODE measures the force of each contact from the next step on
    // (see WorldDef::contactForces).
    void setContactForces(bool measured);

    // The contacts the solver used in the last step, for the whole world or
    // for those where `body` is one of the two (then as `a` or `b` as they
    // were made: see Contact). Empty before the first step.
    std::vector<Contact> contacts() const;
    std::vector<Contact> contacts(const Body& body) const;

    // The first body, fixed shape or plane that the ray from `origin` along
    // `direction` (its length does not matter) meets within `length`
    // metres, as the world is now. No hit when the direction is zero or
    // anything is not finite, or when length is not greater than 0.
    RayHit castRay(const Vec3& origin, const Vec3& direction, double length) const;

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
