/*
 * Accepts viewers on one thread and serves each on a thread of its own. run() polls the wake
 * descriptor and the listener, and between polls joins finished viewers, accepts at most one
 * connection, enforces deadlines and samples statistics. A viewer's thread reports its end by
 * setting its finished flag and calling wake(). The loop's thread alone changes the viewer map, so
 * it reads it without a lock; it holds viewersLock_ for changes because the totals may be read
 * from other threads.
 */
#include "serve/serving_loop.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "serve/serving_state.h"
#include "serve/socket_util.h"
#include "trace/trace.h"

namespace quorel {

namespace {

// After running out of descriptors or threads, accepting pauses this long
// instead of spinning on a listening socket that stays readable.
constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};

// A viewer's thread culls and sends from its stack and the heap; this is
// room enough with a wide margin, and a thousand idle viewers reserve a
// gigabyte of addresses rather than eight.
constexpr std::size_t VIEWER_STACK_BYTES = 1 << 20;

}  // namespace

ServingLoop::ServingLoop(ServingState& state) : state_(state) {
    // Non-blocking, so neither a wake nor the loop's read of it can stall a thread.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ServingLoop::~ServingLoop() {
    // run() returns only once stopping is set or poll() fails, so stopping must be set before this
    // or the join waits on. The descriptor is closed afterwards because the loop and the viewers'
    // threads use it until they end.
    if (thread_.joinable()) thread_.join();
    closeDescriptor(wakeFd_);
}

bool ServingLoop::start() {
    try {
        thread_ = std::thread(&ServingLoop::run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ServingLoop::wake() {
    const std::uint64_t one = 1;
    // An eventfd adds up what is written, so several wakes before the loop runs are taken by a
    // single read.
    if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
}

std::uint64_t ServingLoop::totalReplies() const {
    std::lock_guard<std::mutex> hold(viewersLock_);
    // Viewers that left are counted in the gone totals. dropConnection() moves their numbers there
    // under this same lock, so no reply is missed or counted twice.
    std::uint64_t n = goneReplies_;
    for (const auto& entry : viewers_) n += entry.second->connection->replies();
    return n;
}

std::uint64_t ServingLoop::totalBytes() const {
    std::lock_guard<std::mutex> hold(viewersLock_);
    std::uint64_t n = goneBytes_;
    for (const auto& entry : viewers_) n += entry.second->connection->bytes();
    return n;
}

void* ServingLoop::serveViewer(void* viewer) {
    Viewer* v = static_cast<Viewer*>(viewer);
    v->connection->serve(v->loop->state_);
    // The flag is set before the wake, so the loop finds it when it looks. The viewer is still
    // there for the call below, as it is erased only after this thread is joined.
    v->finished.store(true);
    v->loop->wake();
    return nullptr;
}

bool ServingLoop::startViewer(Viewer& v) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, VIEWER_STACK_BYTES);
    // Made with pthreads because std::thread has no way to set the stack size.
    const int error = pthread_create(&v.thread, &attributes, &ServingLoop::serveViewer, &v);
    pthread_attr_destroy(&attributes);
    // pthread_create() returns its error instead of setting errno, which is where acceptOne()
    // reads it.
    if (error != 0) errno = error;
    return error == 0;
}

void ServingLoop::acceptOne(Clock::time_point now) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(state_.listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        // With these errors the connection stays queued and the listener readable, hence the
        // pause. After any other error the next poll simply tries again.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            trace(TRACE_ERRORS, "cannot accept a viewer: %s", errorText(errno).c_str());
            listenPausedUntil_ = now + ACCEPT_PAUSE;
        }
        return;
    }
    const std::string name = addressText(peer);
    const std::uint32_t address = peer.sin_addr.s_addr;
    // The address is counted first and the place second, so each later way out has to give back
    // what was taken by then.
    if (!state_.admitAddress(address)) {
        closeDescriptor(fd);
        trace(TRACE_VIEWERS, "viewer %s refused: %d viewers from its address already", name.c_str(),
              state_.maxViewersPerAddress.load());
        return;
    }
    // The place is taken before the test. With a limit of 8 and 8 connected, fetch_add() returns
    // 8, so replaceOne() must drop a viewer; the count goes to 9 and back to 8. If none can be
    // dropped, the newcomer's own place is given back.
    if (state_.viewers.fetch_add(1) >= state_.maxViewers.load() && !replaceOne(now)) {
        state_.viewers.fetch_sub(1);
        state_.releaseAddress(address);
        closeDescriptor(fd);
        trace(TRACE_VIEWERS, "viewer %s refused: %d viewers already", name.c_str(), state_.maxViewers.load());
        return;
    }
    const int on = 1;
    // Sends small replies at once instead of holding them back until earlier data is acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto v = std::make_unique<Viewer>();
    v->loop = this;
    v->connection = std::make_unique<ViewerConnection>(fd, name, address, now);
    if (!startViewer(*v)) {
        trace(TRACE_ERRORS, "cannot make a serving thread for viewer %s: %s", name.c_str(),
              errorText(errno).c_str());
        state_.viewers.fetch_sub(1);
        state_.releaseAddress(address);
        listenPausedUntil_ = now + ACCEPT_PAUSE;
        return;
    }
    {
        std::lock_guard<std::mutex> hold(viewersLock_);
        viewers_.emplace(fd, std::move(v));
    }
    // The newcomer's deadline may come before the check planned so far, which is at no time at all
    // when there were no viewers.
    nextCheck_ = std::min(nextCheck_, latestNextCheck(now));
    trace(TRACE_VIEWERS, "viewer %s connected (%d viewers)", name.c_str(), state_.viewers.load());
}

// Drops, for a new connection, the viewer that has gone longest without a
// complete request among those that may be replaced. Returns whether there
// was one.
bool ServingLoop::replaceOne(Clock::time_point now) {
    const ViewerConnection* oldest = nullptr;
    for (const auto& entry : viewers_) {
        const ViewerConnection& c = *entry.second->connection;
        if (entry.second->finished.load()) continue;
        if ((!oldest || c.lastRequest() < oldest->lastRequest()) && c.replaceable(state_, now)) oldest = &c;
    }
    if (!oldest) return false;
    dropConnection(oldest->fd(), "place taken by a new viewer");
    return true;
}

// Ends the connection for `reason` (unless it has ended for one of its own),
// joins its thread and frees its place.
void ServingLoop::dropConnection(int fd, const char* reason) {
    auto it = viewers_.find(fd);
    if (it == viewers_.end()) return;
    Viewer& v = *it->second;
    // Ending comes before joining, or the join would wait for a thread still serving its viewer.
    v.connection->end(reason);
    pthread_join(v.thread, nullptr);
    // Copied because erasing the entry destroys the connection, and read after the join, when the
    // viewer's thread can no longer change them.
    const std::string name = v.connection->peer();
    const std::string why = v.connection->endReason();
    state_.releaseAddress(v.connection->address());
    {
        std::lock_guard<std::mutex> hold(viewersLock_);
        goneReplies_ += v.connection->replies();
        goneBytes_ += v.connection->bytes();
        viewers_.erase(it);
    }
    const int left = state_.viewers.fetch_sub(1) - 1;
    trace(TRACE_VIEWERS, "viewer %s left: %s (%d viewers)", name.c_str(), why.c_str(), left);
}

void ServingLoop::joinFinished() {
    for (auto it = viewers_.begin(); it != viewers_.end();) {
        const int fd = it->first;
        const bool finished = it->second->finished.load();
        // Moved on before the drop, which erases the entry the iterator would otherwise stand on.
        ++it;
        if (finished) dropConnection(fd, "");
    }
}

// A viewer's thread moves its deadline without telling the loop: later with
// each progress, but also nearer when it turns from reading to sending or
// back, as the bound changes. The deadline it may take is never before now
// plus the shortest bound, so the loop looks again by then at the latest.
ServingLoop::Clock::time_point ServingLoop::latestNextCheck(Clock::time_point now) const {
    if (viewers_.empty()) return Clock::time_point::max();
    const std::int64_t shortest =
        std::min({state_.requestTimeoutMs.load(), state_.replyProgressTimeoutMs.load(),
                  state_.firstRequestTimeoutMs.load()});
    // With bounds of 30000, 10000 and 5000 ms, the next look comes within 5000 ms.
    return boundFrom(now, shortest);
}

void ServingLoop::checkDeadlines(Clock::time_point now) {
    if (now < nextCheck_) return;
    nextCheck_ = Clock::time_point::max();
    for (auto it = viewers_.begin(); it != viewers_.end();) {
        ViewerConnection& c = *it->second->connection;
        const int fd = it->first;
        ++it;
        // A passed deadline does not end the viewer by itself: peerTookMore() can still spare it.
        if (c.deadline(state_) <= now && !c.peerTookMore(now)) {
            dropConnection(fd, c.sending()     ? "reply made no progress in time"
                               : c.requested() ? "no request in time"
                                               : "no first request in time");
            continue;
        }
        nextCheck_ = std::min(nextCheck_, c.deadline(state_));
    }
    nextCheck_ = std::min(nextCheck_, latestNextCheck(now));
}

void ServingLoop::sampleStatistics(Clock::time_point now) {
    if (now < nextStatistics_) return;
    // Both totals take viewersLock_, so it must not be held here.
    state_.statistics.sample(now, totalReplies(), totalBytes(), state_.viewers.load());
    nextStatistics_ = now + ServingStatistics::PERIOD;
}

int ServingLoop::waitMilliseconds(Clock::time_point now) const {
    const Clock::time_point until = std::min({nextCheck_, listenPausedUntil_, nextStatistics_});
    if (until == Clock::time_point::max()) return -1;
    if (until <= now) return 0;
    // Rounded up: 0.4 ms left becomes 1. Rounded down to 0, poll() would return at once, over and
    // over, until the time came.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::min<std::int64_t>(ms, 60000));
}

void ServingLoop::run() {
    Clock::time_point now = Clock::now();
    nextStatistics_ = now + ServingStatistics::PERIOD;
    while (!state_.stopping.load()) {
        pollfd watched[2] = {{wakeFd_, POLLIN, 0}, {state_.listenFd, POLLIN, 0}};
        // The maximum time stands for no pause. During a pause only the wake descriptor, first in
        // the array, is polled.
        const bool listening = listenPausedUntil_ == Clock::time_point::max();
        const int n = poll(watched, listening ? 2 : 1, waitMilliseconds(now));
        if (n < 0 && errno != EINTR) {
            trace(TRACE_ERRORS, "serving thread stops: %s", errorText(errno).c_str());
            break;
        }
        now = Clock::now();
        if (watched[0].revents & POLLIN) {
            // Reading sets the eventfd back to zero; left unread, it would make every later poll
            // return at once.
            std::uint64_t count;
            (void)!read(wakeFd_, &count, sizeof count);
            // A wake may mean a changed timeout, so the deadlines are checked in this round
            // whatever was planned.
            nextCheck_ = now;
            joinFinished();
        }
        // Finished viewers have been joined by now, so their places are free for this one. Further
        // connections keep the listener readable and are taken in the next rounds.
        if (listening && (watched[1].revents & POLLIN)) acceptOne(now);
        if (now >= listenPausedUntil_) listenPausedUntil_ = Clock::time_point::max();
        checkDeadlines(now);
        sampleStatistics(now);
    }
    while (!viewers_.empty()) dropConnection(viewers_.begin()->first, "server stopping");
}

}  // namespace quorel
