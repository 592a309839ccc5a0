/*
 * Opens a listening socket and runs one serving loop over a shared ServingState, then passes
 * settings in and counters out through that state. The constructors delegate to the last one,
 * which fills the state before it starts the loop, because the loop's thread reads it at once.
 * When the socket or the thread cannot be had, the object still exists but listening() is false
 * and port() is 0. Later settings go through atomics, so the loop needs no lock to read them.
 */
#include <quorel/serveur.h>
#include <quorel/univers.h>

#include <algorithm>

#include "serve/serving_loop.h"
#include "serve/serving_state.h"
#include "serve/socket_util.h"
#include "trace/trace.h"

Serveur::Serveur(Univers& univers, unsigned short port, int n)
    : Serveur(univers, port, n, ServeurOptions()) {}

// The comma runs snapshot() first and drops its result; channel() is called only after that and is
// what gets passed on.
Serveur::Serveur(Univers& univers, unsigned short port, int n, const ServeurOptions& options)
    : Serveur((univers.snapshot(), univers.channel()), port, n, options) {}

Serveur::Serveur(std::shared_ptr<SnapshotChannel> source, unsigned short port, int n,
                 const ServeurOptions& options)
    : state_(std::make_shared<ServingState>()) {
    // A null source is replaced by a channel of the server's own, so the state's channel is not
    // null from here on.
    state_->channel = source ? std::move(source) : std::make_shared<SnapshotChannel>();
    // A negative limit counts as 0, which leaves no free place for a viewer.
    state_->maxViewers.store(std::max(0, options.maxViewers));
    state_->requestTimeoutMs.store(options.requestTimeout.count());
    state_->replyProgressTimeoutMs.store(options.replyProgressTimeout.count());
    state_->firstRequestTimeoutMs.store(options.firstRequestTimeout.count());
    state_->maxViewersPerAddress.store(std::max(0, options.maxViewersPerAddress));
    std::string error;
    state_->listenFd = openListener(options.bindAddress, port, &state_->port, &error);
    if (state_->listenFd < 0) {
        trace(TRACE_ERRORS, "cannot listen on port %u: %s", static_cast<unsigned>(port), error.c_str());
        return;
    }
    (void)n;
    // The loop stays local until its thread runs, so a non-null state_->loop means a started loop.
    auto loop = std::make_unique<ServingLoop>(*state_);
    if (loop->ready() && loop->start()) {
        state_->loop = std::move(loop);
    } else {
        trace(TRACE_ERRORS, "cannot make a serving thread: %s", errorText(errno).c_str());
    }
    if (!state_->loop) {
        closeDescriptor(state_->listenFd);
        // With -1 here listening() turns false, and the state's destructor does not get a number
        // that was closed already.
        state_->listenFd = -1;
        state_->port = 0;
        return;
    }
    trace(TRACE_DETAILS, "serving on %s:%u, a thread a viewer", options.bindAddress.c_str(),
          static_cast<unsigned>(state_->port));
}

Serveur::~Serveur() = default;

bool Serveur::listening() const {
    return state_->listenFd >= 0;
}

unsigned short Serveur::port() const {
    return listening() ? state_->port : 0;
}

// A new connection is counted before the limit is checked, so the value can be one too high for a
// moment while it is being refused or replaces another.
int Serveur::viewers() const {
    return state_->viewers.load();
}

std::uint64_t Serveur::replies() const {
    return state_->totalReplies();
}

std::uint64_t Serveur::bytesSent() const {
    return state_->totalBytes();
}

double Serveur::repliesPerSecond() const {
    return state_->statistics.repliesPerSecond();
}

double Serveur::bytesPerSecond() const {
    return state_->statistics.bytesPerSecond();
}

// No wake is needed, since the limit is read at each new connection. Lowering it does not make the
// loop disconnect those already there.
void Serveur::setMaxViewers(int maxViewers) {
    state_->maxViewers.store(std::max(0, maxViewers));
}

void Serveur::setRequestTimeout(std::chrono::milliseconds timeout) {
    state_->requestTimeoutMs.store(timeout.count());
    // The loop planned its next look from the old bound. The wake makes it look at once, so a
    // shorter bound takes effect without waiting for that time.
    if (state_->loop) state_->loop->wake();
}

void Serveur::setReplyProgressTimeout(std::chrono::milliseconds timeout) {
    state_->replyProgressTimeoutMs.store(timeout.count());
    if (state_->loop) state_->loop->wake();
}

void Serveur::setFirstRequestTimeout(std::chrono::milliseconds timeout) {
    state_->firstRequestTimeoutMs.store(timeout.count());
    if (state_->loop) state_->loop->wake();
}

// Here 0, or a negative value turned into 0, means no limit per address, unlike in
// setMaxViewers().
void Serveur::setMaxViewersPerAddress(int maxViewers) {
    state_->maxViewersPerAddress.store(std::max(0, maxViewers));
}
