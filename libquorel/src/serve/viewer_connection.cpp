#include "serve/viewer_connection.h"

#include <linux/sockios.h>
#include <poll.h>
#include <quorel/mesh_records.h>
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
    while (readRequest(state)) {
        answer(state);
        if (!sendReply()) break;
    }
    replySnapshot_.reset();
    meshAnswers_.clear();
}

// Waits in poll for the request's bytes, and for room in the socket while
// mesh pieces wait, so that pieces go out between replies and a view
// request is answered as soon as the piece under way is done. While pieces
// wait the reply's progress bound applies (a peer that asks for meshes and
// reads nothing is dropped as a stalled reader), otherwise the request's.
// A viewer that ends its stream (a half-close) after mesh requests still gets
// their answers, then the connection ends.
bool ViewerConnection::readRequest(ServingState& state) {
    std::size_t received = 0;
    bool ended = false;
    for (;;) {
        if (received == FRUSTUM_WIRE_SIZE) {
            if (!isMeshRequest(request_)) break;
            if (!takeMeshRequest(state)) return false;
            received = 0;
            continue;
        }
        if (!preparePiece()) return stop("mesh piece out of bounds");
        const bool pieces = pieceSent_ < piece_.size();
        if (pieces != sending()) {
            if (pieces) unacknowledged_.store(unacknowledgedBytes(fd_));
            stamp(since_, Clock::now());
            sending_.store(pieces, std::memory_order_relaxed);
        }
        if (ended && !pieces) {
            sending_.store(false, std::memory_order_relaxed);
            return stop(received ? "end of stream inside a request" : "end of stream");
        }
        pollfd ready{fd_, static_cast<short>((ended ? 0 : POLLIN) | (pieces ? POLLOUT : 0)), 0};
        if (poll(&ready, 1, -1) < 0) {
            if (errno == EINTR) continue;
            sending_.store(false, std::memory_order_relaxed);
            return stop("receive error");
        }
        if (pieces && (ready.revents & POLLOUT) != 0 && !sendPieceBytes()) {
            sending_.store(false, std::memory_order_relaxed);
            return stop("peer gone during a mesh answer");
        }
        if (ended) {
            if ((ready.revents & (POLLHUP | POLLERR)) != 0 && (ready.revents & POLLOUT) == 0) {
                sending_.store(false, std::memory_order_relaxed);
                return stop("peer gone during a mesh answer");
            }
            continue;
        }
        if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = recv(fd_, request_ + received, FRUSTUM_WIRE_SIZE - received, MSG_DONTWAIT);
        if (n > 0) {
            received += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n == 0) {
            ended = true;
            continue;
        }
        sending_.store(false, std::memory_order_relaxed);
        return stop("receive error");
    }
    sending_.store(false, std::memory_order_relaxed);
    return true;
}

bool ViewerConnection::takeMeshRequest(ServingState& state) {
    const Clock::time_point now = Clock::now();
    stamp(lastRequest_, now);
    stamp(since_, now);
    requested_.store(true, std::memory_order_relaxed);
    if (meshAnswers_.size() >= static_cast<std::size_t>(std::max(1, state.maxMeshRequests.load())))
        return stop("too many mesh requests outstanding");
    MeshAnswer a;
    a.id = wire::getU64(request_ + MESH_REQUEST_ID_OFFSET);
    MeshRequest r;
    // A request of a later kind (reserved bytes set) is answered as for an
    // unknown id, as is a first piece past the mesh's last.
    if (decodeMeshRequest(request_, r)) {
        const std::shared_ptr<const MeshProvider> provider = state.meshProvider();
        std::shared_ptr<const ServedMesh> mesh = provider ? provider->mesh(r.id) : nullptr;
        if (mesh && r.firstPiece < mesh->size()) {
            a.mesh = std::move(mesh);
            a.next = r.firstPiece;
        }
    }
    trace(TRACE_REQUESTS, "mesh request from %s: %016llx, %s", peer_.c_str(),
          static_cast<unsigned long long>(a.id), a.mesh ? "known" : "unknown");
    meshAnswers_.push_back(std::move(a));
    return true;
}

bool ViewerConnection::preparePiece() {
    if (pieceSent_ < piece_.size() || meshAnswers_.empty()) return true;
    piece_.clear();
    pieceSent_ = 0;
    MeshAnswer& a = meshAnswers_.front();
    bool encoded;
    if (!a.mesh) {
        encoded = encodeMeshPiece(unknownMeshPiece(a.id), piece_);
        meshAnswers_.pop_front();
    } else {
        const MeshPiece& p = (*a.mesh)[a.next];
        encoded =
            p.id == a.id && p.index == a.next && p.count == a.mesh->size() && encodeMeshPiece(p, piece_);
        if (++a.next >= a.mesh->size()) meshAnswers_.pop_front();
    }
    if (!encoded) {
        trace(TRACE_ERRORS, "mesh %016llx: a piece out of bounds, not sent to %s",
              static_cast<unsigned long long>(a.id), peer_.c_str());
        piece_.clear();
    }
    return encoded;
}

bool ViewerConnection::sendPieceBytes() {
    while (pieceSent_ < piece_.size()) {
        const ssize_t n =
            send(fd_, piece_.data() + pieceSent_, piece_.size() - pieceSent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            pieceSent_ += static_cast<std::size_t>(n);
            add(bytes_, static_cast<std::uint64_t>(n));
            stamp(since_, Clock::now());
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            unacknowledged_.store(unacknowledgedBytes(fd_));
            return true;
        }
        return false;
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
    // The rest of a mesh piece under way goes first: a reply never begins
    // inside a piece.
    if (pieceSent_ < piece_.size())
        unsent_.push_back({piece_.data() + pieceSent_, piece_.size() - pieceSent_});
    pieceSent_ = piece_.size();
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
