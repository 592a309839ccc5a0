/*
 * Serves one viewer over a non-blocking socket in two alternating states: gathering a fixed-size
 * request, or sending the reply built for it. onReadable() collects and answers requests until a
 * reply gets stuck; onWritable() resumes that reply, then goes back to reading. sending_ tells the
 * states apart, and since_ marks the moment from which deadline() counts.
 */
#include "viewer_connection.h"

#include <sys/socket.h>

#include <cerrno>

#include "reply.h"
#include "serving_state.h"
#include "socket_util.h"
#include "trace.h"

namespace {

// Requests answered in one turn before the thread looks at other viewers.
constexpr int REQUESTS_PER_TURN = 4;

// A reply buffer larger than this is freed after its reply is sent, so an
// idle viewer does not keep the memory of a huge scene.
constexpr std::size_t KEPT_REPLY_CAPACITY = 4u << 20;

}  // namespace

ViewerConnection::ViewerConnection(int fd, std::string peer, Clock::time_point now)
    : fd_(fd), peer_(std::move(peer)), since_(now) {}

ViewerConnection::~ViewerConnection() {
    closeDescriptor(fd_);
}

// Keeps the pointer, not a copy, so the reason must outlive the connection, as string literals do.
bool ViewerConnection::drop(const char* reason) {
    dropReason_ = reason;
    return false;
}

ViewerConnection::Clock::time_point ViewerConnection::deadline(const ServingState& state) const {
    const auto ms = sending_ ? state.replyProgressTimeoutMs.load() : state.requestTimeoutMs.load();
    // A bound beyond what the clock can count from now means no bound.
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - since_);
    // Tested before adding, because since_ plus a huge timeout would overflow the clock's range.
    if (ms >= room.count()) return Clock::time_point::max();
    return since_ + std::chrono::milliseconds(ms);
}

bool ViewerConnection::readRequest(bool* complete) {
    *complete = false;
    for (;;) {
        // Asks for no more than the rest of this request, so bytes of a following one stay in the
        // socket. A partial read leaves since_ alone: trickling bytes do not extend the deadline.
        const ssize_t n = recv(fd_, request_ + received_, FRUSTUM_WIRE_SIZE - received_, 0);
        if (n > 0) {
            received_ += static_cast<std::size_t>(n);
            *complete = received_ == FRUSTUM_WIRE_SIZE;
            return true;
        }
        if (n == 0) return drop(received_ ? "end of stream inside a request" : "end of stream");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        return drop("receive error");
    }
}

bool ViewerConnection::answer(ServingState& state, Clock::time_point now) {
    received_ = 0;
    // Holding the shared_ptr keeps the snapshot alive until the reply is built from it.
    std::shared_ptr<const Snapshot> snapshot = state.channel->latest();
    const frustum_s request = decodeFrustum(request_);
    if (snapshot) {
        buildReply(*snapshot, request, visible_, reply_);
    } else {
        // Without a snapshot the reply is a zero count alone, traced below as 0 elements.
        reply_.assign(COUNT_WIRE_SIZE, 0);
    }
    trace(TRACE_REQUESTS, "request from %s: %zu elements", peer_.c_str(),
          (reply_.size() - COUNT_WIRE_SIZE) / ELEMENT_WIRE_SIZE);
    sent_ = 0;
    sending_ = true;
    since_ = now;
    return sendPending(state, now);
}

bool ViewerConnection::sendPending(ServingState& state, Clock::time_point now) {
    while (sent_ < reply_.size()) {
        const ssize_t n = send(fd_, reply_.data() + sent_, reply_.size() - sent_, MSG_NOSIGNAL);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
            since_ = now;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The socket is full: true with sending_ still set means "resume later", from sent_.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return drop("peer gone during a reply");
    }
    sending_ = false;
    since_ = now;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    if (reply_.capacity() > KEPT_REPLY_CAPACITY) std::vector<std::uint8_t>().swap(reply_);
    state.replies.fetch_add(1, std::memory_order_relaxed);
    state.channel->replies.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool ViewerConnection::onReadable(ServingState& state, Clock::time_point now) {
    for (int turn = 0; turn < REQUESTS_PER_TURN && !sending_; ++turn) {
        bool complete = false;
        if (!readRequest(&complete)) return false;
        if (!complete) return true;
        if (!answer(state, now)) return false;
    }
    return true;
}

bool ViewerConnection::onWritable(ServingState& state, Clock::time_point now) {
    if (!sending_) return true;
    if (!sendPending(state, now)) return false;
    // Requests may have arrived while the pending reply held reading back, so look for them now.
    return sending_ ? true : onReadable(state, now);
}
