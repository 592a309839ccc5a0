/*
 * Sets up serving over a state source and passes limits and timeouts on to the running threads.
 * The world and replay constructors both delegate to the one taking a source, which fills the
 * ServingState, opens the listener and starts the ServingLoop. When either of the last two fails,
 * the listening descriptor ends up negative and error_ holds the message, so ok() is false. The
 * setters store into the state the loop reads, and those for timeouts also wake it.
 */
#include <quorel/replay.h>
#include <quorel/server.h>
#include <quorel/world.h>

#include <algorithm>

#include "serve/serving_loop.h"
#include "serve/serving_state.h"
#include "serve/socket_util.h"
#include "sim/handle_access.h"
#include "sim/world_state.h"
#include "snapshot/published.h"
#include "snapshot/state_source_access.h"
#include "trace/trace.h"

namespace quorel {

namespace {
// The world's source, after publishing a snapshot of the scene as built so
// far, so that the first viewers are served it before the first step.
std::shared_ptr<StateSource> publishedSource(World& world) {
    (void)snapshotOf(world);
    return world.source();
}
}  // namespace

// A server of a world answers mesh requests from the meshes the world
// holds: the provider its state has when the server is made.
Server::Server(World& world, const ServerOptions& options) : Server(publishedSource(world), options) {
    state_->setMeshProvider(HandleAccess::state(world)->meshProvider());
}

Server::Server(Replay& replay, const ServerOptions& options) : Server(replay.source(), options) {}

Server::Server(std::shared_ptr<StateSource> source, const ServerOptions& options)
    : state_(std::make_shared<ServingState>()) {
    const unsigned short port = options.port;
    if (!source) source = StateSourceAccess::make(nullptr);
    // The channel has to be taken before the next line moves the source away.
    state_->channel = StateSourceAccess::channel(*source);
    state_->source = std::move(source);
    // A negative limit becomes 0, which leaves no free place: the loop compares the count before
    // adding the newcomer, and 0 >= 0 already means full.
    state_->maxViewers.store(std::max(0, options.maxViewers));
    state_->requestTimeoutMs.store(options.requestTimeout.count());
    state_->replyProgressTimeoutMs.store(options.replyProgressTimeout.count());
    state_->firstRequestTimeoutMs.store(options.firstRequestTimeout.count());
    state_->maxViewersPerAddress.store(std::max(0, options.maxViewersPerAddress));
    std::string error;
    state_->listenFd = openListener(options.bindAddress, port, &state_->port, &error);
    if (state_->listenFd < 0) {
        error_ = formatted("cannot listen on %s port %u: %s", options.bindAddress.c_str(),
                           static_cast<unsigned>(port), error.c_str());
        trace(TRACE_ERRORS, "%s", error_.c_str());
        return;
    }
    // The loop's thread reads the state as soon as it starts, so the limits, timeouts and listener
    // above must be in place by now.
    auto loop = std::make_unique<ServingLoop>(*state_);
    if (loop->ready() && loop->start()) {
        state_->loop = std::move(loop);
    } else {
        error_ = "cannot make a serving thread: " + errorText(errno);
        trace(TRACE_ERRORS, "%s", error_.c_str());
    }
    // Without a loop nobody would accept, so the listener is closed again and ok() turns false.
    if (!state_->loop) {
        closeDescriptor(state_->listenFd);
        state_->listenFd = -1;
        state_->port = 0;
        return;
    }
    trace(TRACE_DETAILS, "serving on %s:%u, a thread a viewer", options.bindAddress.c_str(),
          static_cast<unsigned>(state_->port));
}

Server::~Server() = default;

bool Server::ok() const {
    return state_->listenFd >= 0;
}

const std::string& Server::error() const {
    return error_;
}

unsigned short Server::port() const {
    return ok() ? state_->port : 0;
}

int Server::viewers() const {
    return state_->viewers.load();
}

std::uint64_t Server::replies() const {
    return state_->totalReplies();
}

std::uint64_t Server::bytesSent() const {
    return state_->totalBytes();
}

double Server::repliesPerSecond() const {
    return state_->statistics.repliesPerSecond();
}

double Server::bytesPerSecond() const {
    return state_->statistics.bytesPerSecond();
}

void Server::setMaxViewers(int maxViewers) {
    // Read at the next accept. Viewers already connected are not dropped here, and no deadline
    // depends on it, so the loop need not wake.
    state_->maxViewers.store(std::max(0, maxViewers));
}

void Server::setRequestTimeout(std::chrono::milliseconds timeout) {
    state_->requestTimeoutMs.store(timeout.count());
    // The loop may be asleep until a check planned from the old timeout; waking it makes it check
    // at once. There is no loop when construction failed.
    if (state_->loop) state_->loop->wake();
}

void Server::setReplyProgressTimeout(std::chrono::milliseconds timeout) {
    state_->replyProgressTimeoutMs.store(timeout.count());
    if (state_->loop) state_->loop->wake();
}

void Server::setFirstRequestTimeout(std::chrono::milliseconds timeout) {
    state_->firstRequestTimeoutMs.store(timeout.count());
    if (state_->loop) state_->loop->wake();
}

void Server::setMaxViewersPerAddress(int maxViewers) {
    state_->maxViewersPerAddress.store(std::max(0, maxViewers));
}

}  // namespace quorel
