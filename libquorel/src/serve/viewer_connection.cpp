#include "serve/viewer_connection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cull/reply.h"
#include "serve/serving_state.h"
#include "serve/socket_util.h"
#include "trace/trace.h"

namespace {

// Most iovecs handed to one sendmsg call.
constexpr std::size_t MAX_IOVECS_PER_SEND = 1024;

// Bytes the socket holds that the peer has not acknowledged (sent or not),
// or -1 when the kernel cannot tell.
int unacknowledgedBytes(int fd) {
    int n = 0;
    return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

}  // namespace

ViewerConnection::ViewerConnection(int fd, std::string peer, std::uint32_t address, ServingCounters& counters,
                                   Clock::time_point now)
    : fd_(fd),
      peer_(std::move(peer)),
      address_(address),
      counters_(counters),
      lastRequest_(now),
      since_(now) {}

ViewerConnection::~ViewerConnection() {
    closeDescriptor(fd_);
}

bool ViewerConnection::drop(const char* reason) {
    dropReason_ = reason;
    return false;
}

namespace {

// `from` + ms, where a bound beyond what the clock can count means no bound.
ViewerConnection::Clock::time_point boundFrom(ViewerConnection::Clock::time_point from, std::int64_t ms) {
    using Clock = ViewerConnection::Clock;
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - from);
    if (ms >= room.count()) return Clock::time_point::max();
    return from + std::chrono::milliseconds(ms);
}

}  // namespace

ViewerConnection::Clock::time_point ViewerConnection::deadline(const ServingState& state) const {
    if (sending_) return boundFrom(since_, state.replyProgressTimeoutMs.load());
    const Clock::time_point request = boundFrom(since_, state.requestTimeoutMs.load());
    if (requested_) return request;
    return std::min(request, boundFrom(since_, state.firstRequestTimeoutMs.load()));
}

bool ViewerConnection::replaceable(const ServingState& state, Clock::time_point now) const {
    if (sending_) return false;
    return !requested_ || boundFrom(lastRequest_, state.firstRequestTimeoutMs.load()) <= now;
}

bool ViewerConnection::peerTookMore(Clock::time_point now) {
    if (!sending_) return false;
    const int left = unacknowledgedBytes(fd_);
    if (left < 0 || left >= unacknowledged_) return false;
    unacknowledged_ = left;
    since_ = now;
    return true;
}

bool ViewerConnection::readRequest(bool* complete) {
    *complete = false;
    for (;;) {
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
    requested_ = true;
    lastRequest_ = now;
    replySnapshot_ = state.channel->latest();
    // The same request about the same content has the same reply, whose runs
    // lie in chunks the latest snapshot holds as well: a viewer whose camera
    // rests, watching a scene at rest, costs no culling.
    const bool again = replySnapshot_ && replySnapshot_->content != 0 &&
                       replySnapshot_->content == repliedContent_ &&
                       std::memcmp(request_, repliedRequest_, FRUSTUM_WIRE_SIZE) == 0;
    if (!again) {
        if (replySnapshot_) {
            gatherReply(*replySnapshot_, decodeFrustum(request_), visible_, reply_);
        } else {
            reply_ = ReplyPieces{};
        }
        repliedContent_ = replySnapshot_ ? replySnapshot_->content : 0;
        std::memcpy(repliedRequest_, request_, FRUSTUM_WIRE_SIZE);
    }
    trace(TRACE_REQUESTS, "request from %s: %d elements", peer_.c_str(), static_cast<int>(reply_.count));
    encodeCount(reply_.count, count_);
    unsent_.clear();
    unsent_.push_back({count_, sizeof count_});
    for (const ReplyPiece& p : reply_.pieces) unsent_.push_back({const_cast<std::uint8_t*>(p.data), p.size});
    next_ = 0;
    sending_ = true;
    since_ = now;
    return sendPending(now);
}

// Sends from the snapshot's own records with one gathering call for many
// runs, so a reply costs no copy of its records before the kernel's.
bool ViewerConnection::sendPending(Clock::time_point now) {
    while (next_ < unsent_.size()) {
        msghdr message{};
        message.msg_iov = unsent_.data() + next_;
        message.msg_iovlen = std::min(unsent_.size() - next_, MAX_IOVECS_PER_SEND);
        const ssize_t n = sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n > 0) {
            consume(static_cast<std::size_t>(n));
            ServingCounters::add(counters_.bytes, static_cast<std::uint64_t>(n));
            since_ = now;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            unacknowledged_ = unacknowledgedBytes(fd_);
            return true;
        }
        return drop("peer gone during a reply");
    }
    sending_ = false;
    since_ = now;
    replySnapshot_.reset();
    ServingCounters::add(counters_.replies, 1);
    return true;
}

void ViewerConnection::consume(std::size_t n) {
    while (n > 0 && next_ < unsent_.size()) {
        iovec& v = unsent_[next_];
        const std::size_t used = std::min(n, v.iov_len);
        v.iov_base = static_cast<std::uint8_t*>(v.iov_base) + used;
        v.iov_len -= used;
        n -= used;
        if (v.iov_len == 0) ++next_;
    }
}

// One request a turn: the socket is level-triggered, so a request already
// waiting brings the thread straight back, and a viewer that waits for its
// reply (the usual case) costs no read that finds nothing.
bool ViewerConnection::onReadable(ServingState& state, Clock::time_point now) {
    if (sending_) return true;
    bool complete = false;
    if (!readRequest(&complete)) return false;
    if (!complete) return true;
    return answer(state, now);
}

bool ViewerConnection::onWritable(Clock::time_point now) {
    if (!sending_) return true;
    return sendPending(now);
}
