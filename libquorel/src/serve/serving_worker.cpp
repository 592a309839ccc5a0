/*
 * Serves many viewers on one thread with epoll: run() waits for ready descriptors, accepts or
 * hands each event to its connection, and then checks deadlines and rates. A connection is watched
 * for reading or for writing, and handle() switches between the two as its state changes. The
 * viewers' map belongs to this worker, while the listening socket, the viewers' count and the
 * address counts come from the shared state. A viewer that goes gives its places back through
 * dropConnection(). As with any wait that may have no end, the stop flag has to be set before
 * wake().
 */
#include "serve/serving_worker.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "serve/serving_state.h"
#include "serve/socket_util.h"
#include "trace/trace.h"

namespace {

// The size of one batch, not a limit on viewers: further ready descriptors are returned by the
// next wait.
constexpr int EVENTS_PER_WAIT = 64;

// After running out of descriptors, accepting pauses this long instead of
// spinning on a listening socket that stays readable.
constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};

}  // namespace

ServingWorker::ServingWorker(ServingState& state, int index, bool keepsStatistics)
    : state_(state), counters_(state.counters[index]), keepsStatistics_(keepsStatistics) {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!ready()) return;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = wakeFd_;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &e) != 0) {
        // A worker that cannot hear its wake descriptor could not be told to stop in time, so the
        // descriptor is given up and marked as absent, which wake() respects.
        closeDescriptor(wakeFd_);
        wakeFd_ = -1;
        return;
    }
    listenAgain(true);
}

ServingWorker::~ServingWorker() {
    // The thread uses the map and both descriptors, so it must have ended before they go. It ends
    // on the stop flag, which has to be set beforehand.
    join();
    viewers_.clear();
    closeDescriptor(wakeFd_);
    closeDescriptor(epollFd_);
}

bool ServingWorker::start() {
    try {
        thread_ = std::thread(&ServingWorker::run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ServingWorker::wake() {
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
}

void ServingWorker::join() {
    if (thread_.joinable()) thread_.join();
}

void ServingWorker::listenAgain(bool on) {
    // Makes repeated calls harmless. Adding a socket that is already in the set would fail and
    // wrongly leave listening_ false.
    if (on == listening_) return;
    epoll_event e{};
    // When several epoll sets watch the same socket, a new connection then need not wake every
    // thread waiting on it.
    e.events = EPOLLIN | EPOLLEXCLUSIVE;
    e.data.fd = state_.listenFd;
    // listening_ follows the outcome and not the wish: a failed add leaves it false, a failed
    // removal leaves it true.
    if (on)
        listening_ = epoll_ctl(epollFd_, EPOLL_CTL_ADD, state_.listenFd, &e) == 0;
    else
        listening_ = epoll_ctl(epollFd_, EPOLL_CTL_DEL, state_.listenFd, nullptr) != 0;
}

void ServingWorker::watch(ViewerConnection& c) {
    epoll_event e{};
    // One direction at a time. An idle socket can nearly always be written to, so watching for
    // that with nothing to send would make every wait return at once.
    e.events = c.sending() ? EPOLLOUT : EPOLLIN;
    e.data.fd = c.fd();
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd(), &e);
}

void ServingWorker::acceptOne(Clock::time_point now) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // The new socket is non-blocking, because a viewer that blocked this thread would hold up all
    // the others it serves.
    const int fd =
        accept4(state_.listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            trace(TRACE_ERRORS, "cannot accept a viewer: %s", errorText(errno).c_str());
            // The waiting connection keeps the socket readable, so it is taken out of the set
            // until run() puts it back after the pause.
            listenAgain(false);
            listenPausedUntil_ = now + ACCEPT_PAUSE;
        }
        return;
    }
    const std::string name = addressText(peer);
    const std::uint32_t address = peer.sin_addr.s_addr;
    if (!state_.admitAddress(address)) {
        closeDescriptor(fd);
        trace(TRACE_VIEWERS, "viewer %s refused: %d viewers from its address already", name.c_str(),
              state_.maxViewersPerAddress.load());
        return;
    }
    // Claiming before checking keeps two threads from taking the same last place. With a limit of
    // 10 and 9 viewers, two newcomers at once get 9 and 10: the first stays, the second must
    // replace a viewer or withdraw.
    if (state_.viewers.fetch_add(1) >= state_.maxViewers.load() && !replaceOne(now)) {
        state_.viewers.fetch_sub(1);
        state_.releaseAddress(address);
        closeDescriptor(fd);
        trace(TRACE_VIEWERS, "viewer %s refused: %d viewers already", name.c_str(), state_.maxViewers.load());
        return;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto c = std::make_unique<ViewerConnection>(fd, name, address, counters_, now);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &e) != 0) {
        // The connection is not in the map yet, so its places are given back here by hand.
        state_.viewers.fetch_sub(1);
        state_.releaseAddress(address);
        return;
    }
    // Has to be read before the next statement moves the connection into the map.
    nextCheck_ = std::min(nextCheck_, c->deadline(state_));
    viewers_.emplace(fd, std::move(c));
    trace(TRACE_VIEWERS, "viewer %s connected (%d viewers)", name.c_str(), state_.viewers.load());
}

// Drops, for a new connection, the viewer of this thread that has gone
// longest without a complete request among those that may be replaced.
// Returns whether there was one.
bool ServingWorker::replaceOne(Clock::time_point now) {
    const ViewerConnection* oldest = nullptr;
    for (const auto& entry : viewers_) {
        const ViewerConnection& c = *entry.second;
        // The times are compared first, so the connection is asked only when it would be the
        // better choice; on a tie the one found first stays.
        if ((!oldest || c.lastRequest() < oldest->lastRequest()) && c.replaceable(state_, now)) oldest = &c;
    }
    if (!oldest) return false;
    dropConnection(oldest->fd(), "place taken by a new viewer");
    return true;
}

void ServingWorker::dropConnection(int fd, const char* reason) {
    auto it = viewers_.find(fd);
    if (it == viewers_.end()) return;
    // Copied because the erase destroys the connection and the trace still needs the name.
    const std::string name = it->second->peer();
    state_.releaseAddress(it->second->address());
    viewers_.erase(it);
    const int left = state_.viewers.fetch_sub(1) - 1;
    trace(TRACE_VIEWERS, "viewer %s left: %s (%d viewers)", name.c_str(), reason, left);
}

void ServingWorker::handle(int fd, unsigned events, Clock::time_point now) {
    auto it = viewers_.find(fd);
    // An earlier event of the same batch may have dropped this viewer, for instance to make room
    // for a new one; its own event is then ignored.
    if (it == viewers_.end()) return;
    ViewerConnection& c = *it->second;
    // Kept from before the handler runs, so that the epoll set is changed only when the direction
    // has really turned.
    const bool wasSending = c.sending();
    bool ok;
    if (events & EPOLLERR)
        ok = false;
    else
        ok = wasSending ? c.onWritable(now) : c.onReadable(state_, now);
    if (!ok) {
        // The connection is gone after this call, so nothing below may touch it.
        dropConnection(fd, (events & EPOLLERR) ? "socket error" : c.dropReason());
        return;
    }
    if (c.sending() != wasSending) watch(c);
    // Only ever brings the check nearer. If the deadline has moved later, the check comes early,
    // finds nothing due and plans anew.
    nextCheck_ = std::min(nextCheck_, c.deadline(state_));
}

void ServingWorker::checkDeadlines(Clock::time_point now) {
    if (now < nextCheck_) return;
    nextCheck_ = Clock::time_point::max();
    for (auto it = viewers_.begin(); it != viewers_.end();) {
        ViewerConnection& c = *it->second;
        // As long as the peer has taken more, a viewer past its deadline is kept and its deadline
        // counts for the next check.
        if (c.deadline(state_) <= now && !c.peerTookMore(now)) {
            const int fd = it->first;
            // Steps past the entry before dropConnection() erases it, which would leave the
            // iterator invalid.
            ++it;
            dropConnection(fd, c.sending()     ? "reply made no progress in time"
                               : c.requested() ? "no request in time"
                                               : "no first request in time");
            continue;
        }
        nextCheck_ = std::min(nextCheck_, c.deadline(state_));
        ++it;
    }
}

void ServingWorker::sampleStatistics(Clock::time_point now) {
    // The statistics keep their last totals in plain fields meant for one thread, so only a worker
    // told to keep them may sample. The totals it passes come from the shared state.
    if (!keepsStatistics_ || now < nextStatistics_) return;
    state_.statistics.sample(now, state_.totalReplies(), state_.totalBytes(), state_.viewers.load());
    nextStatistics_ = now + ServingStatistics::PERIOD;
}

int ServingWorker::waitMilliseconds(Clock::time_point now) const {
    const Clock::time_point until = std::min({nextCheck_, listenPausedUntil_, nextStatistics_});
    // Nothing is planned, so the wait has no end and only an event or a wake ends it.
    if (until == Clock::time_point::max()) return -1;
    if (until <= now) return 0;
    // Rounded up so that the wait does not end just before the deadline: 1.2 ms left becomes 2,
    // where 1 would cost an extra turn with nothing due.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::min<std::int64_t>(ms, 60000));
}

void ServingWorker::run() {
    epoll_event events[EVENTS_PER_WAIT];
    // The clock is read once a wake-up: the wait that follows is counted
    // from the time the events were taken, so a deadline may pass as late
    // as the handling of those events took, microseconds against deadlines
    // of milliseconds and more.
    Clock::time_point now = Clock::now();
    if (keepsStatistics_) nextStatistics_ = now + ServingStatistics::PERIOD;
    while (!state_.stopping.load()) {
        const int n = epoll_wait(epollFd_, events, EVENTS_PER_WAIT, waitMilliseconds(now));
        // A signal interrupting the wait is no failure: n is -1, the loop over the events does
        // nothing, and the times are still checked.
        if (n < 0 && errno != EINTR) {
            trace(TRACE_ERRORS, "serving thread stops: %s", errorText(errno).c_str());
            break;
        }
        now = Clock::now();
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakeFd_) {
                // The counter must be read to clear it, or the descriptor would be reported again
                // at every wait.
                std::uint64_t count;
                (void)!read(wakeFd_, &count, sizeof count);
                // Forces the check of deadlines below, since the wake may come from a changed
                // timeout.
                nextCheck_ = now;
            } else if (fd == state_.listenFd) {
                acceptOne(now);
            } else {
                handle(fd, events[i].events, now);
            }
        }
        if (now >= listenPausedUntil_) {
            listenPausedUntil_ = Clock::time_point::max();
            listenAgain(true);
        }
        // Comes after the events, so a viewer whose data has just been handled is judged by its
        // new deadline and not by the old one.
        checkDeadlines(now);
        sampleStatistics(now);
    }
    while (!viewers_.empty()) dropConnection(viewers_.begin()->first, "server stopping");
}
