#include "serve/viewer_connection.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cull/reply.h"
#include "serve/serving_state.h"
#include "serve/socket_util.h"
#include "trace/trace.h"

namespace quorel {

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

ViewerConnection::Clock::time_point boundFrom(ViewerConnection::Clock::time_point from, std::int64_t ms) {
    using Clock = ViewerConnection::Clock;
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - from);
    if (ms >= room.count()) return Clock::time_point::max();
    return from + std::chrono::milliseconds(ms);
}

ViewerConnection::ViewerConnection(int fd, std::string peer, std::uint32_t address, Clock::time_point now)
    : fd_(fd), peer_(std::move(peer)), address_(address) {
    stamp(lastRequest_, now);
    stamp(since_, now);
}

ViewerConnection::~ViewerConnection() {
    closeDescriptor(fd_);
}

bool ViewerConnection::stop(const char* reason) {
    const char* none = "";
    reason_.compare_exchange_strong(none, reason);
    return false;
}

void ViewerConnection::end(const char* reason) {
    stop(reason);
    shutdown(fd_, SHUT_RDWR);
}

ViewerConnection::Clock::time_point ViewerConnection::deadline(const ServingState& state) const {
    const Clock::time_point since = at(since_);
    if (sending()) return boundFrom(since, state.replyProgressTimeoutMs.load());
    const Clock::time_point request = boundFrom(since, state.requestTimeoutMs.load());
    if (requested()) return request;
    return std::min(request, boundFrom(since, state.firstRequestTimeoutMs.load()));
}

bool ViewerConnection::replaceable(const ServingState& state, Clock::time_point now) const {
    if (sending()) return false;
    return !requested() || boundFrom(lastRequest(), state.firstRequestTimeoutMs.load()) <= now;
}

bool ViewerConnection::peerTookMore(Clock::time_point now) {
    if (!sending()) return false;
    const int left = unacknowledgedBytes(fd_);
    if (left < 0 || left >= unacknowledged_.load()) return false;
    unacknowledged_.store(left);
    stamp(since_, now);
    return true;
}

void ViewerConnection::serve(ServingState& state) {
    while (readRequest()) {
        answer(state);
        if (!sendReply()) break;
    }
    replySnapshot_.reset();
}

bool ViewerConnection::readRequest() {
    std::size_t received = 0;
    while (received < FRUSTUM_WIRE_SIZE) {
        const ssize_t n = recv(fd_, request_ + received, FRUSTUM_WIRE_SIZE - received, 0);
        if (n > 0) {
            received += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return stop(received ? "end of stream inside a request" : "end of stream");
        if (errno == EINTR) continue;
        return stop("receive error");
    }
    return true;
}

void ViewerConnection::answer(ServingState& state) {
    const Clock::time_point now = Clock::now();
    stamp(lastRequest_, now);
    stamp(since_, now);
    requested_.store(true, std::memory_order_relaxed);
    replySnapshot_ = state.channel->latest();
    // The same request about the same content has the same reply, whose runs
    // lie in chunks the latest snapshot holds as well: a viewer whose camera
    // rests, watching a scene at rest, costs no culling.
    const bool again = replySnapshot_ && replySnapshot_->content != 0 &&
                       replySnapshot_->content == repliedContent_ &&
                       std::memcmp(request_, repliedRequest_, FRUSTUM_WIRE_SIZE) == 0;
    if (!again) {
        if (replySnapshot_) {
            gatherReply(*replySnapshot_, decodeFrustum(request_), cullMemory_, reply_);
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
}

// Sends from the snapshot's own records with one gathering call for many
// runs, so a reply costs no copy of its records before the kernel's. A call
// takes what the socket has room for; when that is not all, the thread notes
// the bytes still unacknowledged (what the serving loop watches to tell a
// slow reader from a stopped one) and waits until the socket takes more.
bool ViewerConnection::sendReply() {
    sending_.store(true, std::memory_order_relaxed);
    while (next_ < unsent_.size()) {
        msghdr message{};
        message.msg_iov = unsent_.data() + next_;
        message.msg_iovlen = std::min(unsent_.size() - next_, MAX_IOVECS_PER_SEND);
        const ssize_t n = sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            consume(static_cast<std::size_t>(n));
            add(bytes_, static_cast<std::uint64_t>(n));
            stamp(since_, Clock::now());
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            unacknowledged_.store(unacknowledgedBytes(fd_));
            pollfd writable{fd_, POLLOUT, 0};
            if (poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
        }
        sending_.store(false, std::memory_order_relaxed);
        return stop("peer gone during a reply");
    }
    sending_.store(false, std::memory_order_relaxed);
    replySnapshot_.reset();
    add(replies_, 1);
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

}  // namespace quorel
