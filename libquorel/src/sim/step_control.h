// What the user of a universe controls of its steps and learns of them: the
// per-step callback, pausing and single steps, the real-time factor, the
// statistics; and the universe's lock as its public methods take it.
// Methods whose names end in Locked want the universe's lock held.
#pragma once

#include <quorel/world_statistics.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/pacer.h"
#include "sim/step_statistics.h"

namespace quorel {

class World;

class StepControl {
  public:
    using Clock = std::chrono::steady_clock;
    using Callback = std::function<void(World&)>;

    // The control of a universe whose lock is `lock`.
    explicit StepControl(std::mutex& lock);

    // The universe's lock, taken; but when the calling thread runs this
    // universe's step callback, which holds it already, a lock that owns
    // nothing. This is how the methods a callback calls go on without
    // deadlock. A thread that finds the lock taken counts as waiting for it
    // until it has it (see handOff()).
    std::unique_lock<std::mutex> lock();

    // Whether the calling thread runs this universe's step callback.
    bool insideCallback() const;

    // Lets a thread waiting for the universe's lock, if any, have it before
    // `held` takes it back, ahead of threads that come later. The simulation
    // thread calls it between its batches of steps: when it runs them back
    // to back (as fast as possible, or behind the clock) it would otherwise
    // take the lock back before a waiting thread wakes, and a thread calling
    // in a tight loop could in turn keep it from stepping.
    void handOff(std::unique_lock<std::mutex>& held);

    // Sets the callback run before each step; an empty one removes it.
    void setCallbackLocked(Callback callback);

    // Runs the callback, if one is set, for `univers`, with the calling
    // thread marked as inside it. A callback that throws is removed and its
    // exception kept for takeThrownLocked(); returns false then.
    bool runCallbackLocked(World& univers);

    // Keeps `failure` (thrown by ODE while stepping) for takeThrownLocked(),
    // as if the callback had thrown it.
    void keepThrownLocked(std::exception_ptr failure) { thrown_ = std::move(failure); }

    // The exception the callback threw since the last call, or null; clears
    // it.
    std::exception_ptr takeThrownLocked();

    // Counts a step that took `took` of wall-clock time and advanced
    // simulated time by `seconds`; at the end of a second, traces once at
    // level 1 that the simulation fell behind, or caught up again.
    void steppedLocked(Clock::duration took, double seconds);

    // Counts steps dropped by `pacer` since it was last looked at.
    void countDroppedLocked(const Pacer& pacer);

    // The statistics as reported now.
    WorldStatistics statisticsLocked() const;

    // Starts the statistics' current second again (when the thread starts).
    void restartSecondLocked(Clock::time_point now) { statistics_.restart(now); }

    // What the user asks of the simulation thread: pause, resume, a target
    // real-time factor (infinity: as fast as possible; false, changing
    // nothing, unless it is greater than zero).
    void pauseLocked() {
        paused_ = true;
        ++requests_;
    }
    void resumeLocked() {
        paused_ = false;
        ++requests_;
    }
    bool pausedLocked() const { return paused_; }
    bool setFactorLocked(double factor);
    double factorLocked() const { return factor_; }

    // A single step asked of the paused simulation thread: its asker waits,
    // with the universe's lock released, until `over`; `done` says whether
    // the step ran.
    struct SingleStep {
        bool done = false;
        bool over = false;
    };

    // Asks for `request`, which must stay alive until it is over.
    void askSingleStepLocked(SingleStep* request);
    std::condition_variable& singleStepped() { return singleStepped_; }

    // The single steps asked for and not yet taken, taken now.
    std::vector<SingleStep*> takeSingleStepsLocked();

    // Ends `request`, done or not, and wakes its asker.
    void endSingleStepLocked(SingleStep* request, bool done);

    // Ends every single step not taken yet: as done, when the thread has
    // just run a step of its own (resumed, it steps anyway), or not done,
    // when the thread stops.
    void endSingleStepsLocked(bool done);

    // A number that changes with every pause, resume, factor and single step
    // asked for: the simulation thread waits for it to change.
    std::uint64_t requestsLocked() const { return requests_; }

    // A pacer for the simulation thread as asked so far, for steps of
    // `stepSeconds`, its first step due at `now`.
    Pacer makePacerLocked(double stepSeconds, Clock::time_point now);

    // Brings `pacer` up to what was asked since it was made or last updated.
    void updateLocked(Pacer& pacer, Clock::time_point now);

  private:
    std::mutex& lock_;
    std::atomic<int> waiting_{0};               // threads waiting for lock_
    std::atomic<std::uint64_t> handedOver_{0};  // times a waiting thread got it
    std::atomic<bool> reclaiming_{false};       // the simulation thread takes it back
    std::shared_ptr<const Callback> callback_;
    std::exception_ptr thrown_;  // what the callback threw, until taken
    StepStatistics statistics_;
    std::uint64_t droppedSeen_ = 0;  // of the current pacer
    bool paused_ = false;
    double factor_ = 1.0;
    double pacerFactor_ = 1.0;              // the factor the current pacer was given
    std::vector<SingleStep*> singleSteps_;  // asked for, not taken yet
    std::condition_variable singleStepped_;
    std::uint64_t requests_ = 0;
};

}  // namespace quorel
