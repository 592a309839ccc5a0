/*
 * Turns a host name or dotted address into a socket address and opens a TCP connection to it
 * within a time limit. A name lookup runs on a detached thread that shares a PendingLookup with
 * the waiter: the result passes through fields guarded by its mutex, and a condition variable
 * wakes the waiter on completion or abandonment. Connecting makes the descriptor non-blocking,
 * polls it and then restores blocking mode, which later sends and receives rely on to wait for
 * data.
 */
#include "client/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

bool resolveServer(const char* host, std::uint16_t port, sockaddr_in* out) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host == nullptr || ::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    std::memset(out, 0, sizeof *out);
    std::memcpy(out, found->ai_addr, sizeof *out);
    out->sin_family = AF_INET;
    // getaddrinfo was given no service, so the caller's port has to be set after the copy, which
    // would overwrite it.
    out->sin_port = htons(port);
    ::freeaddrinfo(found);
    return true;
}

bool parseDottedAddress(const char* host, std::uint16_t port, sockaddr_in* out) {
    in_addr address;
    if (host == nullptr || ::inet_pton(AF_INET, host, &address) != 1) return false;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_addr = address;
    out->sin_port = htons(port);
    return true;
}

std::shared_ptr<PendingLookup> PendingLookup::start(const Resolver& resolve, const char* host,
                                                    std::uint16_t port) {
    std::shared_ptr<PendingLookup> lookup(new (std::nothrow) PendingLookup());
    if (!lookup || host == nullptr) return nullptr;
    lookup->resolve_ = resolve;
    // Copied, since the thread may read the name after the caller's string is gone.
    lookup->host_ = host;
    lookup->port_ = port;
    // The thread holds its own reference, released when it ends.
    auto* reference = new (std::nothrow) std::shared_ptr<PendingLookup>(lookup);
    if (reference == nullptr) return nullptr;
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = ::pthread_attr_init(&attributes) == 0;
    if (started) {
        ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        started = ::pthread_create(&thread, &attributes, &PendingLookup::run, reference) == 0;
        ::pthread_attr_destroy(&attributes);
    }
    if (!started) {
        // No thread took over the reference, so it is freed here; once started, run() frees it.
        delete reference;
        return nullptr;
    }
    return lookup;
}

void* PendingLookup::run(void* arg) {
    std::unique_ptr<std::shared_ptr<PendingLookup>> reference(
        static_cast<std::shared_ptr<PendingLookup>*>(arg));
    PendingLookup& self = **reference;
    sockaddr_in address{};
    // Runs without the mutex, so abandon() can get through while the resolver is still blocked. An
    // empty resolver counts as a failed lookup.
    const bool resolved = self.resolve_ && self.resolve_(self.host_.c_str(), self.port_, &address);
    {
        std::lock_guard<std::mutex> hold(self.mutex_);
        self.finished_ = true;
        self.resolved_ = resolved;
        self.address_ = address;
    }
    self.changed_.notify_all();
    return nullptr;
}

bool PendingLookup::wait(sockaddr_in* out) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return finished_ || abandoned_; });
    // Abandonment is tested first, so it wins even when the lookup has already resolved.
    if (abandoned_ || !resolved_) return false;
    *out = address_;
    return true;
}

void PendingLookup::abandon() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        abandoned_ = true;
    }
    changed_.notify_all();
}

int createStreamSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Without these a vanished host leaves the socket established for good
    // (or, with a request unacknowledged, for the quarter of an hour TCP's
    // retransmissions take), and the receiver waits in recv.
    const int on = 1, idle = KEEPALIVE_IDLE_SECONDS, interval = KEEPALIVE_INTERVAL_SECONDS,
              probes = KEEPALIVE_PROBES;
    // Probing starts after 10 quiet seconds and repeats every 2, so five unanswered probes take 10
    // + 5 * 2 = 20 seconds, the same bound as these 20000 ms for unacknowledged data.
    const unsigned timeout = USER_TIMEOUT_MILLISECONDS;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
    return fd;
}

namespace {

// Turns O_NONBLOCK on or off. Returns false when fcntl fails.
bool setNonBlocking(int fd, bool on) {
    // The current flags are read first so that only O_NONBLOCK changes.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

// Waits until the pending connection on fd completes or fails.
bool awaitConnection(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // Being writable only says that the attempt has ended; SO_ERROR tells whether it failed.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    // A socket shut down while connecting reports no error but has no peer.
    sockaddr_in peer;
    socklen_t peerLength = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
}

}  // namespace

bool connectWithin(int fd, const sockaddr_in& addr, std::chrono::milliseconds timeout) {
    if (!setNonBlocking(fd, true)) return false;
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    // EINPROGRESS means the handshake goes on in the background; any other error is final, and an
    // immediate success needs no wait.
    if (!connected && errno == EINPROGRESS) connected = awaitConnection(fd, timeout);
    // The restoring call stands first so that && cannot skip it after a failed connection.
    return setNonBlocking(fd, false) && connected;
}
