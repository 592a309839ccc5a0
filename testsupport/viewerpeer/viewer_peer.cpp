#include "viewer_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "math/view_volume.h"

using namespace quorel;

namespace testsupport {

namespace {

constexpr float START_THETA = 0.f, START_PHI = -30.f, START_DISTANCE = 8.f;

// Splits the time into seconds and microseconds: 1500 ms becomes 1 and 500000. The limit holds for
// each single send or recv, not for a whole exchange, and zero means no limit.
void setTimeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

std::vector<element_s> PeerReply::ofType(std::uint8_t type) const {
    std::vector<element_s> out;
    for (const element_s& e : elements)
        if (e.type == type) out.push_back(e);
    return out;
}

frustum_s requestFor(const float* inverse) {
    return getFrustum(inverse, VIEW_LEFT, VIEW_RIGHT, VIEW_BOTTOM, VIEW_TOP, VIEW_NEAR, VIEW_FAR);
}

frustum_s cameraRequest(float theta, float phi, float distance) {
    float view[16], inverse[16];
    viewMatrix(theta, phi, distance, view);
    invert44(view, inverse);
    return requestFor(inverse);
}

// Compares coefficient by coefficient, so both requests must list their planes in the same order
// and at the same scale.
bool samePlanes(const frustum_s& a, const frustum_s& b) {
    for (int p = 0; p < 6; ++p)
        for (int k = 0; k < 4; ++k)
            if (std::fabs(a.planes[p][k] - b.planes[p][k]) > 1e-5f) return false;
    return true;
}

frustum_s startCameraRequest() {
    return cameraRequest(START_THETA, START_PHI, START_DISTANCE);
}

ViewerPeer::ViewerPeer(std::uint16_t port, std::chrono::milliseconds timeout) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Set before connect, which on Linux is bounded by the send timeout too.
    setTimeouts(fd_, timeout);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    // Sends the small request at once, without waiting to join it with later data.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) closeConnection();
}

ViewerPeer::~ViewerPeer() {
    closeConnection();
}

void ViewerPeer::closeConnection() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool ViewerPeer::sendRaw(const std::uint8_t bytes[FRUSTUM_WIRE_SIZE]) {
    if (fd_ < 0) return false;
    std::size_t sent = 0;
    while (sent < FRUSTUM_WIRE_SIZE) {
        const ssize_t n = send(fd_, bytes + sent, FRUSTUM_WIRE_SIZE - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            closeConnection();
            return false;
        }
    }
    return true;
}

bool ViewerPeer::askMesh(std::uint64_t id, std::uint32_t firstPiece) {
    MeshRequest r;
    r.id = id;
    r.firstPiece = firstPiece;
    std::uint8_t bytes[MESH_REQUEST_WIRE_SIZE];
    encodeMeshRequest(r, bytes);
    return sendRaw(bytes);
}

bool ViewerPeer::readPiece(const std::uint8_t mark[4]) {
    std::uint8_t header[MESH_PIECE_HEADER_SIZE];
    std::memcpy(header, mark, 4);
    if (!readExactly(header + 4, sizeof header - 4)) return false;
    MeshPieceHeader h;
    if (!decodeMeshPieceHeader(header, h)) return false;
    std::vector<std::uint8_t> body(h.bodySize());
    if (!body.empty() && !readExactly(body.data(), body.size())) return false;
    MeshPiece p;
    if (!decodeMeshPieceBody(h, body.data(), body.size(), p)) return false;
    pieces_.push_back(std::move(p));
    repliesBefore_.push_back(replies_);
    return true;
}

bool ViewerPeer::readPieces(std::size_t n) {
    if (fd_ < 0) return false;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t mark[4];
        if (!readExactly(mark, sizeof mark)) return closeConnection(), false;
        if (static_cast<std::int32_t>(wire::getU32(mark)) != MESH_ANSWER_MARK)
            return closeConnection(), false;
        if (!readPiece(mark)) return closeConnection(), false;
    }
    return true;
}

// Gathers n bytes over as many recv calls as it takes. The end of the stream and a timeout both
// give false, and the caller closes the connection.
bool ViewerPeer::readExactly(std::uint8_t* out, std::size_t n) {
    std::size_t have = 0;
    while (have < n) {
        const ssize_t r = recv(fd_, out + have, n - have, 0);
        if (r > 0) {
            have += static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool ViewerPeer::request(const frustum_s& request, PeerReply* reply) {
    if (fd_ < 0) return false;
    std::uint8_t bytes[FRUSTUM_WIRE_SIZE];
    encodeFrustum(request, bytes);
    std::size_t sent = 0;
    while (sent < sizeof bytes) {
        const ssize_t n = send(fd_, bytes + sent, sizeof bytes - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            closeConnection();
            return false;
        }
    }
    std::uint8_t countBytes[COUNT_WIRE_SIZE];
    for (;;) {
        if (!readExactly(countBytes, sizeof countBytes)) return closeConnection(), false;
        if (static_cast<std::int32_t>(wire::getU32(countBytes)) != MESH_ANSWER_MARK) break;
        if (!readPiece(countBytes)) return closeConnection(), false;
    }
    PeerReply local;
    PeerReply& r = reply ? *reply : local;
    r.count = decodeCount(countBytes);
    const std::size_t n = r.count > 0 ? static_cast<std::size_t>(r.count) : 0;
    r.records.resize(n * ELEMENT_WIRE_SIZE);
    if (n && !readExactly(r.records.data(), r.records.size())) return closeConnection(), false;
    r.elements.clear();
    for (std::size_t i = 0; i < n; ++i)
        r.elements.push_back(decodeElement(r.records.data() + i * ELEMENT_WIRE_SIZE));
    ++replies_;
    return true;
}

bool ViewerPeer::waitForClose(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t sink[4096];
    for (;;) {
        // Worked out anew each round, so a server that keeps sending cannot push the deadline
        // back.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Also keeps a negative time from poll, which would wait without limit.
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t r = recv(fd_, sink, sizeof sink, 0);
        // Data is dropped and the wait goes on; an orderly end (0) or another error, such as a
        // reset, counts as closed.
        if (r > 0 || (r < 0 && (errno == EINTR || errno == EAGAIN))) continue;
        closeConnection();
        return true;
    }
}

}  // namespace testsupport
