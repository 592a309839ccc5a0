#include "bad_peer.h"

#include <poll.h>
#include <quorel/records.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "loopback_client.h"

using namespace quorel;

namespace testsupport {

namespace {

// Receive buffer of the peers that must keep a reply in flight: small, so
// that a reply of a few tens of kilobytes cannot sit whole in the kernel.
constexpr int SMALL_RECEIVE_BUFFER = 4096;

// Bytes the steady reader takes per read interval.
constexpr std::size_t STEADY_READ_BYTES = 512;

// A request for a camera 8 units away looking at the origin from above.
void politeRequest(std::uint8_t* out) {
    frustum_s f{};
    const float planes[6][4] = {
        {0, -0.5f, 0.8660254f, -7.9f},         {0, 0.5f, -0.8660254f, -12.1f},
        {0, 0.0061603f, 0.0093301f, -0.04f},   {0, -0.0111603f, -0.00066987f, -0.04f},
        {0.01f, -0.0025f, 0.0043301f, -0.04f}, {-0.01f, -0.0025f, 0.0043301f, -0.04f}};
    std::memcpy(f.planes, planes, sizeof planes);
    encodeFrustum(f, out);
}

// Sends all of n bytes unless stopped or failed; returns false on failure.
bool sendAll(int fd, const std::uint8_t* p, std::size_t n, const std::atomic<bool>& stop) {
    // A stop halfway also returns true with bytes unsent, so callers test stop_ themselves rather
    // than take true for a full send.
    while (n > 0 && !stop.load()) {
        pollfd pfd{fd, POLLOUT, 0};
        // Waits at most 50 ms, so a full send buffer cannot hide a stop; a timeout or an
        // interrupted poll goes back to the loop test.
        if (::poll(&pfd, 1, 50) <= 0) continue;
        // MSG_DONTWAIT takes what fits, where a blocking send could wait for room even after
        // POLLOUT. MSG_NOSIGNAL makes a write to a closed connection an error instead of a SIGPIPE
        // that would end the test process.
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

}  // namespace

const char* behaviourName(BadBehaviour b) {
    switch (b) {
        case BadBehaviour::Silent:
            return "silent";
        case BadBehaviour::PartialRequest:
            return "partial request";
        case BadBehaviour::RandomBytes:
            return "random bytes";
        case BadBehaviour::NonFinitePlanes:
            return "NaN and infinite planes";
        case BadBehaviour::ZeroPlanes:
            return "zero planes";
        case BadBehaviour::Flooder:
            return "flooder that never reads";
        case BadBehaviour::SlowReader:
            return "slow reader";
        case BadBehaviour::HangUpMidReply:
            return "hang-up mid-reply";
        case BadBehaviour::ConnectAndClose:
            return "connect and close";
        case BadBehaviour::SteadyReader:
            return "slow reader that keeps progressing";
    }
    return "?";
}

BadPeer::BadPeer(BadBehaviour behaviour, std::uint16_t port, std::uint32_t seed, int readIntervalMs)
    : behaviour_(behaviour), port_(port), seed_(seed), readIntervalMs_(readIntervalMs) {
    // Started in the body, once the members are initialised, since run() uses them from its first
    // line.
    thread_ = std::thread(&BadPeer::run, this);
}

BadPeer::~BadPeer() {
    // Joining before the close means the thread never works on a closed descriptor or a reused
    // number. The exchange yields -1 when connecting failed or the hang-up branch has already
    // closed the socket, so nothing is closed twice.
    stop_.store(true);
    thread_.join();
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

bool BadPeer::sleepFor(int ms) {
    // Sleeps in 5 ms slices and tests stop_ between them, so an interval of 1000 ms does not hold
    // up the destructor. A wait of 1 ms still lasts one slice.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_.load()) {
        if (std::chrono::steady_clock::now() >= end) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void BadPeer::run() {
    if (behaviour_ == BadBehaviour::ConnectAndClose) {
        while (!stop_.load()) {
            const int fd = connectLoopback(port_, 0, false);
            connected_.store(true);
            if (fd >= 0) ::close(fd);
            if (!sleepFor(5)) break;
        }
        return;
    }
    const bool small = behaviour_ == BadBehaviour::HangUpMidReply || behaviour_ == BadBehaviour::SteadyReader;
    const int fd = connectLoopback(port_, small ? SMALL_RECEIVE_BUFFER : 0, false);
    fd_.store(fd);
    connected_.store(true);
    if (fd < 0) {
        dropped_.store(true);
        return;
    }
    std::uint8_t request[FRUSTUM_WIRE_SIZE];
    politeRequest(request);
    std::uint8_t buf[65536];

    // Reads what is there without blocking; notes a close or reset by the server.
    auto drain = [&](std::size_t most) {
        // The 20 ms limit lets the callers' loops test stop_ often. A close by the server also
        // makes the socket readable: recv then returns 0.
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0) return;
        const ssize_t k = ::recv(fd, buf, std::min(most, sizeof buf), MSG_DONTWAIT);
        if (k == 0 || (k < 0 && errno != EAGAIN && errno != EINTR)) dropped_.store(true);
        if (k > 0) bytesRead_ += static_cast<std::uint64_t>(k);
    };

    switch (behaviour_) {
        case BadBehaviour::Silent:
            while (!stop_.load() && !dropped_.load()) drain(1);
            break;
        case BadBehaviour::PartialRequest:
            sendAll(fd, request, 50, stop_);
            while (!stop_.load() && !dropped_.load()) drain(1);
            break;
        case BadBehaviour::RandomBytes: {
            // The standard fixes this generator's sequence, so the same seed_ gives the same bytes
            // and a failing run can be repeated.
            std::mt19937 rng(seed_);
            while (!stop_.load() && !dropped_.load()) {
                for (std::uint8_t& b : buf) b = static_cast<std::uint8_t>(rng());
                if (!sendAll(fd, buf, 4096, stop_)) dropped_.store(true);
                // Never reads: a reset or hang-up is seen without taking any reply.
                pollfd pfd{fd, 0, 0};
                // poll reports POLLERR and POLLHUP even when no events are asked for, and the
                // timeout of 0 keeps this from waiting.
                if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLERR | POLLHUP))) dropped_.store(true);
            }
            break;
        }
        case BadBehaviour::NonFinitePlanes:
        case BadBehaviour::ZeroPlanes: {
            frustum_s f{};
            const float nan = std::numeric_limits<float>::quiet_NaN();
            const float inf = std::numeric_limits<float>::infinity();
            int round = 0;
            while (!stop_.load() && !dropped_.load()) {
                // All 24 values change together: rounds 0, 1 and 2 give NaN, infinity and minus
                // infinity, and round 3 starts again with NaN. Zero planes are the same in every
                // round.
                for (auto& plane : f.planes)
                    for (float& v : plane)
                        v = behaviour_ == BadBehaviour::ZeroPlanes ? 0.0f
                                                                   : (round % 3 == 0   ? nan
                                                                      : round % 3 == 1 ? inf
                                                                                       : -inf);
                ++round;
                encodeFrustum(f, request);
                if (!sendAll(fd, request, sizeof request, stop_)) dropped_.store(true);
                std::uint8_t head[COUNT_WIRE_SIZE];
                std::size_t got = 0;
                // The count may arrive in pieces, so it is gathered until whole. Each reply is
                // read to its end because leftover bytes would be taken for the next reply's
                // count.
                while (got < sizeof head && !stop_.load() && !dropped_.load()) {
                    const ssize_t k = ::recv(fd, head + got, sizeof head - got, MSG_DONTWAIT);
                    if (k > 0)
                        got += static_cast<std::size_t>(k);
                    else if (k == 0 || (errno != EAGAIN && errno != EINTR))
                        dropped_.store(true);
                    else
                        sleepFor(1);
                }
                const std::int32_t count = decodeCount(head);
                // A zero or negative count has no elements after it. The count is widened before
                // the product, so a large one cannot overflow 32 bits.
                std::uint64_t left = count > 0 ? static_cast<std::uint64_t>(count) * ELEMENT_WIRE_SIZE : 0;
                while (left > 0 && !stop_.load() && !dropped_.load()) {
                    const ssize_t k =
                        ::recv(fd, buf, std::min<std::uint64_t>(left, sizeof buf), MSG_DONTWAIT);
                    if (k > 0) {
                        left -= static_cast<std::uint64_t>(k);
                        bytesRead_ += static_cast<std::uint64_t>(k);
                    } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
                        dropped_.store(true);
                    } else {
                        sleepFor(1);
                    }
                }
            }
            break;
        }
        case BadBehaviour::Flooder:
            while (!stop_.load() && !dropped_.load()) {
                pollfd pfd{fd, POLLOUT | POLLIN, 0};
                if (::poll(&pfd, 1, 50) <= 0) continue;
                if (pfd.revents & (POLLERR | POLLHUP)) dropped_.store(true);
                if (pfd.revents & POLLOUT) {
                    const ssize_t k = ::send(fd, request, sizeof request, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (k < 0 && errno != EAGAIN && errno != EINTR) dropped_.store(true);
                } else {
                    // Unread reply bytes make poll return at once even when the send buffer is
                    // full; without this pause the loop would spin.
                    sleepFor(5);
                }
            }
            break;
        case BadBehaviour::SlowReader:
            sendAll(fd, request, sizeof request, stop_);
            while (!stop_.load() && !dropped_.load()) {
                drain(1);
                sleepFor(readIntervalMs_);
            }
            break;
        case BadBehaviour::HangUpMidReply: {
            sendAll(fd, request, sizeof request, stop_);
            std::size_t got = 0;
            while (got < 10 && !stop_.load() && !dropped_.load()) {
                // drain reports through bytesRead_, so the gain is the difference: after a first
                // read of 4 bytes, the next may take at most 6.
                const std::uint64_t before = bytesRead_.load();
                drain(10 - got);
                got += static_cast<std::size_t>(bytesRead_.load() - before);
            }
            // The zero linger time makes close drop unsent data and send RST instead of FIN.
            // Exchanging fd_ for -1 leaves the destructor nothing to close.
            linger hard{1, 0};  // close with a reset, as a crashed peer would
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(fd_.exchange(-1));
            break;
        }
        case BadBehaviour::SteadyReader:
            readSteadily(fd, request);
            break;
        case BadBehaviour::ConnectAndClose:
            break;
    }
}

void BadPeer::readSteadily(int fd, const std::uint8_t* request) {
    std::uint8_t buf[STEADY_READ_BYTES];
    // Reads at most n bytes once the socket has some; false on a close or error.
    auto readSome = [&](std::uint8_t* out, std::size_t n, std::size_t* got) {
        *got = 0;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0) return true;
        const ssize_t k = ::recv(fd, out, n, MSG_DONTWAIT);
        if (k == 0 || (k < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (k > 0) *got = static_cast<std::size_t>(k);
        bytesRead_ += *got;
        return true;
    };
    while (!stop_.load() && !dropped_.load()) {
        // The next request goes out after the previous reply has been read whole, so one at most
        // is outstanding.
        if (!sendAll(fd, request, FRUSTUM_WIRE_SIZE, stop_)) break;
        std::uint8_t head[COUNT_WIRE_SIZE];
        std::size_t have = 0, got = 0;
        while (have < sizeof head && !stop_.load()) {
            if (!readSome(head + have, sizeof head - have, &got)) return dropped_.store(true);
            have += got;
        }
        const std::int32_t count = decodeCount(head);
        std::uint64_t left = count > 0 ? static_cast<std::uint64_t>(count) * ELEMENT_WIRE_SIZE : 0;
        while (left > 0 && !stop_.load()) {
            if (!readSome(buf, std::min<std::uint64_t>(left, sizeof buf), &got)) return dropped_.store(true);
            left -= got;
            // Pauses after real progress, not after an empty poll. A body of 2048 bytes, at 512
            // per read, takes at least four reads and four pauses.
            if (got > 0 && !sleepFor(readIntervalMs_)) return;
        }
        // The read loops also end on a stop with the reply incomplete, and such a reply is not
        // counted. One whose count is 0 or negative is.
        if (!stop_.load()) ++replies_;
    }
}

}  // namespace testsupport
