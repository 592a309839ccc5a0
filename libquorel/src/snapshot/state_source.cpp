/*
 * Puts the public view of a source over a snapshot channel and a publisher's control hooks.
 * Snapshots reach users as Frames, pulled by latest() or pushed through a FrameObserver registered
 * under an id. Hooks, observers and the condition function have separate locks, so a wait on one
 * leaves the others free. The source owns the hooks until detach() destroys them; from then on
 * control calls do nothing or return false or zero.
 */
#include <quorel/state_source.h>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "snapshot/state_source_access.h"

namespace quorel {

namespace {
// An observer of the channel handing each snapshot to a user's function as
// a Frame.
class FrameObserver : public SnapshotObserver {
  public:
    explicit FrameObserver(StateSource::Observer fn) : fn_(std::move(fn)) {}
    void published(const std::shared_ptr<const Snapshot>& snapshot) override {
        fn_(FrameAccess::make(snapshot));
    }

  private:
    StateSource::Observer fn_;
};
}  // namespace

class __attribute__((visibility("hidden"))) StateSource::Impl {
  public:
    std::shared_ptr<SnapshotChannel> channel;
    // Guards control: held shared during each call to it, so that calls go
    // on side by side and detach() waits for them.
    mutable std::shared_mutex controlLock;
    std::unique_ptr<SourceControl> control;
    // Guards observers and lastId. It is taken before the channel's observer lock, which the
    // publishing thread holds while it runs a user's function, so that function must not call
    // observe() or unobserve().
    std::mutex observersLock;
    std::map<std::uint64_t, std::shared_ptr<FrameObserver>> observers;
    std::uint64_t lastId = 0;
    std::mutex conditionLock;
    std::function<std::string()> condition;
};

StateSource::StateSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StateSource::~StateSource() {
    std::lock_guard<std::mutex> guard(impl_->observersLock);
    // The channel is shared and may outlive this source. Each removal waits for a call in
    // progress, so none of this source's functions runs after the loop.
    for (const auto& o : impl_->observers) impl_->channel->removeObserver(o.second.get());
}

Frame StateSource::latest() const {
    return FrameAccess::make(impl_->channel->latest());
}

std::uint64_t StateSource::observe(Observer observer) {
    auto o = std::make_shared<FrameObserver>(std::move(observer));
    std::lock_guard<std::mutex> guard(impl_->observersLock);
    // Ids start at 1, so a caller can use 0 for no observer.
    const std::uint64_t id = ++impl_->lastId;
    impl_->observers.emplace(id, o);
    impl_->channel->addObserver(o);
    return id;
}

void StateSource::unobserve(std::uint64_t id) {
    std::shared_ptr<FrameObserver> o;
    {
        // Lets one caller alone take the observer; an unknown or already taken id returns at once.
        // The wait for a call in progress comes after this lock is released.
        std::lock_guard<std::mutex> guard(impl_->observersLock);
        const auto it = impl_->observers.find(id);
        if (it == impl_->observers.end()) return;
        o = std::move(it->second);
        impl_->observers.erase(it);
    }
    impl_->channel->removeObserver(o.get());
}

// The answer may be stale once returned, as detach() can run next; the control calls below
// therefore check the hooks again under the lock.
bool StateSource::controllable() const {
    std::shared_lock<std::shared_mutex> guard(impl_->controlLock);
    return impl_->control != nullptr;
}

bool StateSource::paused() const {
    std::shared_lock<std::shared_mutex> guard(impl_->controlLock);
    return impl_->control && impl_->control->paused();
}

void StateSource::pause() {
    std::shared_lock<std::shared_mutex> guard(impl_->controlLock);
    if (impl_->control) impl_->control->pause();
}

void StateSource::resume() {
    std::shared_lock<std::shared_mutex> guard(impl_->controlLock);
    if (impl_->control) impl_->control->resume();
}

bool StateSource::stepOnce() {
    std::shared_lock<std::shared_mutex> guard(impl_->controlLock);
    return impl_->control && impl_->control->stepOnce();
}

double StateSource::realTimeFactor() const {
    std::shared_lock<std::shared_mutex> guard(impl_->controlLock);
    return impl_->control ? impl_->control->realTimeFactor() : 0.0;
}

std::string StateSource::condition() const {
    // Held during the call, so that setCondition() waits for it.
    std::lock_guard<std::mutex> guard(impl_->conditionLock);
    return impl_->condition ? impl_->condition() : std::string();
}

void StateSourceAccess::setCondition(StateSource& source, std::function<std::string()> condition) {
    std::lock_guard<std::mutex> guard(source.impl_->conditionLock);
    source.impl_->condition = std::move(condition);
}

std::shared_ptr<StateSource> StateSourceAccess::make(std::shared_ptr<SnapshotChannel> channel,
                                                     std::unique_ptr<SourceControl> control) {
    auto impl = std::make_unique<StateSource::Impl>();
    // Never left null, so the other methods use the channel unchecked.
    impl->channel = channel ? std::move(channel) : std::make_shared<SnapshotChannel>();
    impl->control = std::move(control);
    return std::shared_ptr<StateSource>(new StateSource(std::move(impl)));
}

const std::shared_ptr<SnapshotChannel>& StateSourceAccess::channel(const StateSource& source) {
    return source.impl_->channel;
}

void StateSourceAccess::detach(StateSource& source) {
    std::unique_ptr<SourceControl> gone;
    {
        std::unique_lock<std::shared_mutex> guard(source.impl_->controlLock);
        // Moved out so that the hooks are destroyed after the exclusive lock is released; a second
        // detach() finds none.
        gone = std::move(source.impl_->control);
    }
}

}  // namespace quorel
