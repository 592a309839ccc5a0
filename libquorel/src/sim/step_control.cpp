#include "sim/step_control.h"

#include <quorel/world.h>

#include <cmath>
#include <exception>
#include <thread>

#include "trace/trace.h"

namespace quorel {

namespace {

// How long the simulation thread waits at most for a waiting thread to take
// the lock it hands over.
constexpr std::chrono::microseconds HAND_OFF_PATIENCE{1000};

// The control whose step callback the calling thread runs, if any.
thread_local const StepControl* runningCallbackOf = nullptr;

// Marks the calling thread as running `control`'s callback while it lives.
class InsideCallback {
  public:
    explicit InsideCallback(const StepControl* control) : outer_(runningCallbackOf) {
        runningCallbackOf = control;
    }
    ~InsideCallback() { runningCallbackOf = outer_; }
    InsideCallback(const InsideCallback&) = delete;
    InsideCallback& operator=(const InsideCallback&) = delete;

  private:
    const StepControl* outer_;
};

}  // namespace

StepControl::StepControl(std::mutex& lock) : lock_(lock), statistics_(Clock::now()) {}

std::unique_lock<std::mutex> StepControl::lock() {
    if (insideCallback()) return std::unique_lock<std::mutex>(lock_, std::defer_lock);
    // While the simulation thread takes the lock back after handing it over,
    // newcomers let it: otherwise a thread calling in a tight loop could keep
    // it from ever stepping.
    while (reclaiming_.load()) std::this_thread::yield();
    std::unique_lock<std::mutex> held(lock_, std::try_to_lock);
    if (held.owns_lock()) return held;
    waiting_.fetch_add(1);
    held.lock();
    waiting_.fetch_sub(1);
    handedOver_.fetch_add(1);
    return held;
}

bool StepControl::insideCallback() const {
    return runningCallbackOf == this;
}

void StepControl::handOff(std::unique_lock<std::mutex>& held) {
    if (waiting_.load(std::memory_order_relaxed) == 0) return;
    const std::uint64_t before = handedOver_.load();
    held.unlock();
    // Until a waiting thread has had the lock, or a little while: the one
    // woken may take a moment to run.
    const auto until = Clock::now() + HAND_OFF_PATIENCE;
    while (handedOver_.load() == before && waiting_.load() > 0 && Clock::now() < until)
        std::this_thread::yield();
    reclaiming_.store(true);
    held.lock();
    reclaiming_.store(false);
}

void StepControl::setCallbackLocked(Callback callback) {
    if (callback)
        callback_ = std::make_shared<const Callback>(std::move(callback));
    else
        callback_.reset();
}

bool StepControl::runCallbackLocked(World& univers) {
    if (!callback_) return true;
    // Kept alive here, so that the callback may replace itself.
    const std::shared_ptr<const Callback> callback = callback_;
    InsideCallback inside(this);
    try {
        (*callback)(univers);
    } catch (const std::exception& e) {
        trace(TRACE_ERRORS, "the step callback threw (%s): the simulation stops", e.what());
        thrown_ = std::current_exception();
    } catch (...) {
        trace(TRACE_ERRORS, "the step callback threw: the simulation stops");
        thrown_ = std::current_exception();
    }
    if (!thrown_) return true;
    if (callback_ == callback) callback_.reset();
    return false;
}

std::exception_ptr StepControl::takeThrownLocked() {
    std::exception_ptr thrown = thrown_;
    thrown_ = nullptr;
    return thrown;
}

void StepControl::steppedLocked(Clock::duration took, double seconds) {
    statistics_.stepped(took, seconds);
    switch (statistics_.tick(Clock::now())) {
        case StepStatistics::Change::FELL_BEHIND:
            trace(TRACE_ERRORS,
                  "the simulation falls behind the wall clock: steps dropped, real-time factor %.2f",
                  statistics_.report().realTimeFactor);
            break;
        case StepStatistics::Change::CAUGHT_UP:
            trace(TRACE_ERRORS,
                  "the simulation keeps up with the wall clock again, %llu steps dropped so far",
                  static_cast<unsigned long long>(statistics_.report().droppedSteps));
            break;
        case StepStatistics::Change::NONE:
            break;
    }
}

void StepControl::countDroppedLocked(const Pacer& pacer) {
    const std::uint64_t dropped = pacer.dropped();
    if (dropped > droppedSeen_) statistics_.dropped(dropped - droppedSeen_);
    droppedSeen_ = dropped;
}

WorldStatistics StepControl::statisticsLocked() const {
    WorldStatistics s = statistics_.report();
    s.paused = paused_;
    return s;
}

bool StepControl::setFactorLocked(double factor) {
    if (!(factor > 0)) return false;
    factor_ = factor;
    ++requests_;
    return true;
}

void StepControl::askSingleStepLocked(SingleStep* request) {
    singleSteps_.push_back(request);
    ++requests_;
}

std::vector<StepControl::SingleStep*> StepControl::takeSingleStepsLocked() {
    std::vector<SingleStep*> taken;
    taken.swap(singleSteps_);
    return taken;
}

void StepControl::endSingleStepLocked(SingleStep* request, bool done) {
    request->done = done;
    request->over = true;
    singleStepped_.notify_all();
}

void StepControl::endSingleStepsLocked(bool done) {
    for (SingleStep* request : takeSingleStepsLocked()) endSingleStepLocked(request, done);
}

Pacer StepControl::makePacerLocked(double stepSeconds, Clock::time_point now) {
    Pacer pacer(stepSeconds, factor_, MAX_CATCH_UP_STEPS, now);
    pacerFactor_ = factor_;
    droppedSeen_ = 0;
    if (paused_) pacer.pause();
    return pacer;
}

void StepControl::updateLocked(Pacer& pacer, Clock::time_point now) {
    if (factor_ != pacerFactor_) {
        pacer.setFactor(factor_, now);
        pacerFactor_ = factor_;
    }
    if (paused_ && !pacer.paused()) pacer.pause();
    if (!paused_ && pacer.paused()) pacer.resume(now);
}

}  // namespace quorel
