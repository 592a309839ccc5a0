/*
 * Plays a server by script: one thread accepts a connection, reads requests of a fixed size,
 * records them, and answers each from the queued replies, the default reply or the table of
 * meshes. Tests change the script and wait on the records from their own threads; one mutex guards
 * this shared state and one condition variable announces changes. Blocking sends and reads are
 * ended by shutting the connection down, waits in poll by a byte in the wake pipe. Descriptors are
 * closed by the serving thread, or by the destructor once that thread has ended.
 */
#include "scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <quorel/mesh_records.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "loopback_client.h"
#include "replies.h"

using namespace quorel;

namespace testsupport {

namespace {

// Sends all n bytes without raising SIGPIPE. The scripted server keeps this
// send of its own on purpose rather than the shared testsupport::sendAll: it
// stands in for the server the viewer is tested against, so what it puts on
// the wire (pieces, pauses, hang-ups) is written out here, beside the script
// that drives it, and stays the same whatever the test clients' helpers do.
bool sendPiece(int fd, const std::uint8_t* data, std::size_t n) {
    // send() may take only part of the data, so the loop goes on from where it stopped.
    while (n > 0) {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

std::uint16_t unusedPort() {
    std::uint16_t port = 0;
    // The socket is bound but never listens, so after the close a connection to this port finds no
    // server of ours.
    const int fd = bindLoopback(&port);
    if (fd >= 0) ::close(fd);
    return port;
}

std::unique_ptr<ScriptedServer> ScriptedServer::start(std::uint16_t port, const char* address) {
    std::unique_ptr<ScriptedServer> s(new ScriptedServer());
    // Until a test sets something else, requests get a reply of zero elements.
    s->default_.bytes = countOnlyReply(0);
    s->port_ = port;
    s->listener_ = listenLoopback(&s->port_, 8, address);
    if (s->listener_ < 0) return nullptr;
    if (::pipe2(s->wake_, O_CLOEXEC) != 0) return nullptr;
    // Started last, since serve() uses the listener and the wake pipe at once. The plain pointer
    // stays valid because the destructor joins the thread.
    s->thread_ = std::thread([p = s.get()] { p->serve(); });
    return s;
}

ScriptedServer::~ScriptedServer() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        // Shut down rather than closed: the serving thread may still be using the descriptor, and
        // a closed number could be given to another file.
        if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    }
    changed_.notify_all();
    if (wake_[1] >= 0) {
        const char byte = 0;
        // The byte is never read back, so the pipe stays readable and later calls of
        // waitReadable() return false too.
        while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    // The descriptors below may be closed only after the thread has ended.
    if (thread_.joinable()) thread_.join();
    closeConnection();
    for (int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

void ScriptedServer::setDefaultReply(Reply reply) {
    std::lock_guard<std::mutex> hold(mutex_);
    default_ = std::move(reply);
}

void ScriptedServer::queueReply(Reply reply) {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(std::move(reply));
}

void ScriptedServer::release() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Each stall clears this flag when it begins, so a release() given before the stall has no
        // effect; call waitForStall() first.
        released_ = true;
    }
    changed_.notify_all();
}

void ScriptedServer::dropConnection() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
        // Ends the wait of a stalled mesh answer, which a shutdown of the socket alone would not
        // wake.
        dropAsked_ = true;
    }
    changed_.notify_all();
}

void ScriptedServer::serveMesh(std::uint64_t id, MeshAnswer answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Replaces an earlier answer for the id, and so arms its faultOnce again.
    meshes_[id] = std::move(answer);
}

std::vector<std::uint64_t> ScriptedServer::meshRequests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return meshRequests_;
}

bool ScriptedServer::waitForMeshRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] { return meshRequests_.size() >= n; });
}

std::size_t ScriptedServer::requestCount() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_.size();
}

std::size_t ScriptedServer::connectionCount() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return connections_;
}

std::vector<frustum_s> ScriptedServer::requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}

bool ScriptedServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(mutex_);
    // n counts from the start of the server and not from this call: after 3 requests, waiting for
    // one more takes n = 4.
    return changed_.wait_for(hold, timeout, [&] { return requests_.size() >= n; });
}

bool ScriptedServer::waitForConnections(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] { return connections_ >= n; });
}

bool ScriptedServer::waitForRequest(std::size_t from, const std::function<bool(const frustum_s&)>& match,
                                    std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(mutex_);
    // Kept across wake-ups, so each request is tested once. match runs with the mutex held and
    // must not call this server's methods, which would lock it again.
    std::size_t checked = from;
    return changed_.wait_for(hold, timeout, [&] {
        for (; checked < requests_.size(); ++checked)
            if (match(requests_[checked])) return true;
        return false;
    });
}

bool ScriptedServer::waitForStall(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] { return stalled_; });
}

void ScriptedServer::serve() {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (stopping_) return;
        }
        // Read without the mutex, because only this thread changes connection_ while it runs.
        // Other clients wait in the listen backlog until this connection is closed.
        if (connection_ < 0) {
            if (!acceptOne()) return;
            continue;
        }
        std::uint8_t bytes[FRUSTUM_WIRE_SIZE];
        if (!readRequest(bytes)) {
            closeConnection();
            continue;
        }
        MeshRequest meshRequest;
        // Both kinds of request have the same size on the wire, so the kind is tested after
        // reading and before decoding as a frustum.
        if (isMeshRequest(bytes)) {
            // A request of a later kind is answered as an unknown id.
            const std::uint64_t id = decodeMeshRequest(bytes, meshRequest) ? meshRequest.id : 0;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                meshRequests_.push_back(id);
            }
            changed_.notify_all();
            answerMesh(id);
            continue;
        }
        const frustum_s request = decodeFrustum(bytes);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // Recorded before the answer is sent, so a test can see the request while its reply is
            // still stalled.
            requests_.push_back(request);
        }
        changed_.notify_all();
        answer(nextReply());
    }
}

bool ScriptedServer::waitReadable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(p, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // The wake pipe is looked at first, so stopping wins over data that is waiting.
        if (ready < 0 || p[1].revents != 0) return false;
        // Hang-ups and errors count as readable too; the call that follows reports them.
        if (p[0].revents != 0) return true;
    }
}

// False ends serve(), so it is returned only for a stop or a failed poll.
bool ScriptedServer::acceptOne() {
    if (!waitReadable(listener_)) return false;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return true;  // try again
    // With Nagle's delay on, small pieces could be held back and joined, and the client would not
    // see them apart.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        connection_ = fd;
        ++connections_;
    }
    changed_.notify_all();
    return true;
}

bool ScriptedServer::readRequest(std::uint8_t bytes[FRUSTUM_WIRE_SIZE]) {
    std::size_t have = 0;
    while (have < FRUSTUM_WIRE_SIZE) {
        // Waiting before each recv() lets the destructor interrupt a request that arrived only in
        // part.
        if (!waitReadable(connection_)) return false;
        const ssize_t got = ::recv(connection_, bytes + have, FRUSTUM_WIRE_SIZE - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

bool ScriptedServer::sendBytes(const std::uint8_t* data, std::size_t n, std::size_t pieceSize) {
    // A size of 0 means all in one piece. With n = 10 and a size of 4, the pieces are 4, 4 and 2
    // bytes.
    const std::size_t piece = pieceSize == 0 ? std::max<std::size_t>(n, 1) : pieceSize;
    for (std::size_t sent = 0; sent < n; sent += piece)
        if (!sendPiece(connection_, data + sent, std::min(piece, n - sent))) return false;
    return true;
}

void ScriptedServer::answerMesh(std::uint64_t id) {
    MeshAnswer answer;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto found = meshes_.find(id);
        if (found == meshes_.end()) {
            encodeMeshPiece(unknownMeshPiece(id), answer.bytes);
        } else {
            answer = found->second;
            // Only the stored answer loses its fault; the copy taken above keeps it. This request
            // fails as scripted and the next one for the id gets the whole answer.
            if (found->second.faultOnce) {
                found->second.stallAfter = std::numeric_limits<std::size_t>::max();
                found->second.closeAfter = std::numeric_limits<std::size_t>::max();
            }
        }
    }
    const std::size_t total = answer.bytes.size();
    // With 100 bytes, stallAfter 40 and no closeAfter, 40 bytes go out now and 60 after release().
    const std::size_t first = std::min({answer.stallAfter, answer.closeAfter, total});
    if (!sendBytes(answer.bytes.data(), first, answer.pieceSize)) {
        closeConnection();
        return;
    }
    // When both limits are equal, closing wins over stalling.
    if (answer.closeAfter <= total && answer.closeAfter <= answer.stallAfter) {
        closeConnection();
        return;
    }
    if (first < total) {
        std::unique_lock<std::mutex> hold(mutex_);
        stalled_ = true;
        // Old releases and drops are forgotten under the same lock that wait() gives up, so one
        // made after the stall is announced cannot be lost.
        released_ = false;
        dropAsked_ = false;
        changed_.notify_all();
        changed_.wait(hold, [&] { return released_ || stopping_ || dropAsked_; });
        stalled_ = false;
        const bool go = released_ && !stopping_ && !dropAsked_;
        // closeConnection() takes the mutex itself, and a send may block for long, so the lock is
        // given up first.
        hold.unlock();
        if (!go || !sendBytes(answer.bytes.data() + first, total - first, answer.pieceSize)) {
            closeConnection();
            return;
        }
    }
}

ScriptedServer::Reply ScriptedServer::nextReply() {
    std::unique_lock<std::mutex> hold(mutex_);
    Reply reply = default_;
    if (!queue_.empty()) {
        reply = std::move(queue_.front());
        queue_.pop_front();
    }
    if (!reply.stall) return reply;
    stalled_ = true;
    released_ = false;
    changed_.notify_all();
    changed_.wait(hold, [&] { return released_ || stopping_; });
    stalled_ = false;
    // The default is read again after the wait, so one set during the stall is used; the bytes of
    // the stalled reply are not sent. On stopping it is returned too.
    return default_;
}

void ScriptedServer::answer(const Reply& reply) {
    // closeAfter cuts the reply: 30 of 100 bytes are sent and the connection is then closed; 0
    // closes without sending anything.
    const std::size_t total = std::min(reply.bytes.size(), reply.closeAfter);
    const std::size_t piece = reply.pieceSize == 0 ? std::max<std::size_t>(total, 1) : reply.pieceSize;
    for (std::size_t sent = 0; sent < total; sent += piece) {
        if (!sendPiece(connection_, reply.bytes.data() + sent, std::min(piece, total - sent))) {
            closeConnection();
            return;
        }
    }
    // Repeats the records without the count until a send fails. There must be bytes after the
    // count, since sending none succeeds and the loop would never end.
    if (reply.endless && reply.bytes.size() > COUNT_WIRE_SIZE) {
        while (sendPiece(connection_, reply.bytes.data() + COUNT_WIRE_SIZE,
                         reply.bytes.size() - COUNT_WIRE_SIZE)) {
        }
        closeConnection();
        return;
    }
    // The largest value means no closing, and leaves the connection open for the next request.
    if (reply.closeAfter != std::numeric_limits<std::size_t>::max()) closeConnection();
}

void ScriptedServer::closeConnection() {
    int fd;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        fd = connection_;
        // Cleared under the mutex before the close, so dropConnection() cannot shut down a number
        // already reused. The -1 also sends serve() back to accepting.
        connection_ = -1;
    }
    if (fd >= 0) ::close(fd);
}

}  // namespace testsupport
