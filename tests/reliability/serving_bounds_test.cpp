// The server's bounds against peers that hold its resources: readers that
// take a large reply slowly but steadily are kept to its end while a reader
// that stops is dropped, and idle connections never keep a polite viewer out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <quorel/quorel.h>
#include <quorel/records.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "resources.h"
#include "scenes.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::waitUntil;

constexpr auto GENEROUS = 30s;

// A universe of `boxes` boxes resting on the ground, not stepped, served on an
// ephemeral port of 127.0.0.1 with `options` (its address set here).
class Served {
  public:
    Served(int boxes, ServerOptions options) {
        EXPECT_TRUE(universe_.setGravity(0.0, 0.0, -9.81).ok());
        scene_ = testsupport::buildBoxGrid(universe_, boxes, 0.4f, 0.5f);
        options.bindAddress = "127.0.0.1";
        options.port = 0;
        server_ = std::make_unique<Server>(universe_, options);
    }
    Server& server() { return *server_; }
    std::uint16_t port() { return server_->port(); }

  private:
    World universe_;
    testsupport::Scene scene_;
    std::unique_ptr<Server> server_;
};

// A reply of about 5.3 MB: more than the kernel's buffers hold (a send
// buffer grows to 4 MB at most by default), so its end waits on the reader.
constexpr int LARGE_SCENE_BOXES = 30000;
// Readers keep to this pace, slower than a full send buffer needs to become
// writable again within the progress bound (a third of 4 MB in a second).
constexpr std::size_t STEADY_RATE = 768 * 1024;
// Their receive buffer, kept small so that the reply waits in the server's.
constexpr int READER_RECEIVE_BUFFER = 64 * 1024;
constexpr int STEADY_READERS = 3;

// Asks once for the whole scene and reads the reply at `bytesPerSecond`, in
// a thread of its own; with stopAfter above 0 it stops reading for good once
// it has that many bytes.
class PacedReader {
  public:
    PacedReader(std::uint16_t port, std::size_t bytesPerSecond, std::size_t stopAfter = 0)
        : rate_(bytesPerSecond), stopAfter_(stopAfter) {
        fd_ = testsupport::connectLoopback(port, READER_RECEIVE_BUFFER);
        thread_ = std::thread(&PacedReader::run, this);
    }
    ~PacedReader() {
        stop_.store(true);
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    // Reads on at full speed, having stopped.
    void resume() { resumed_.store(true); }

    // Whether the whole reply arrived, and whether the server ended the stream.
    bool complete() const { return complete_.load(); }
    bool ended() const { return ended_.load(); }
    std::size_t bytes() const { return bytes_.load(); }
    std::size_t expected() const { return expected_.load(); }

  private:
    void run() {
        std::uint8_t request[FRUSTUM_WIRE_SIZE];
        encodeFrustum(frustum_s{}, request);  // zero planes: every element
        if (fd_ < 0 || ::send(fd_, request, sizeof request, MSG_NOSIGNAL) != sizeof request) {
            ended_.store(true);
            return;
        }
        std::vector<std::uint8_t> piece(PIECE);
        std::uint8_t count[COUNT_WIRE_SIZE];
        const auto start = Clock::now();
        std::size_t got = 0;
        while (!stop_.load()) {
            if (stopAfter_ > 0 && got >= stopAfter_ && !resumed_.load()) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            // Keeps to the pace: no more than rate_ bytes a second since start.
            const auto due = resumed_.load()
                                 ? Clock::now()
                                 : start + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(double(got) / double(rate_)));
            if (Clock::now() < due) {
                std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), 10ms));
                continue;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(fd_, piece.data(), piece.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                ended_.store(true);
                return;
            }
            if (n < 0) continue;
            for (ssize_t i = 0; i < n && got + i < COUNT_WIRE_SIZE; ++i) count[got + i] = piece[i];
            got += static_cast<std::size_t>(n);
            bytes_.store(got);
            if (got >= COUNT_WIRE_SIZE && expected_.load() == 0)
                expected_.store(COUNT_WIRE_SIZE + std::size_t(decodeCount(count)) * ELEMENT_WIRE_SIZE);
            if (expected_.load() != 0 && got >= expected_.load()) {
                complete_.store(true);
                return;
            }
        }
    }

    static constexpr std::size_t PIECE = 16 * 1024;
    int fd_ = -1;
    std::size_t rate_;
    std::size_t stopAfter_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> resumed_{false};
    std::atomic<bool> complete_{false};
    std::atomic<bool> ended_{false};
    std::atomic<std::size_t> bytes_{0};
    std::atomic<std::size_t> expected_{0};
    std::thread thread_;
};

TEST(SlowReaders, SteadyReadersAreKeptToTheEndOfTheirReplyAndAStoppedOneIsDropped) {
    ServerOptions options;
    options.replyProgressTimeout = 1000ms;
    Served served(LARGE_SCENE_BOXES, options);
    ASSERT_TRUE(served.server().ok());
    const std::size_t rate = STEADY_RATE;
    std::vector<std::unique_ptr<PacedReader>> steady;
    for (int i = 0; i < STEADY_READERS; ++i)
        steady.push_back(std::make_unique<PacedReader>(served.port(), rate));
    PacedReader stopped(served.port(), rate, 64 * 1024);
    const auto start = Clock::now();
    const int readers = int(steady.size());
    ASSERT_TRUE(waitUntil([&] { return served.server().viewers() == readers + 1; }, GENEROUS));
    EXPECT_TRUE(waitUntil([&] { return served.server().viewers() == readers; }, GENEROUS))
        << "the stopped reader is dropped";
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 6);
    stopped.resume();
    for (auto& r : steady) {
        EXPECT_TRUE(waitUntil([&] { return r->complete() || r->ended(); }, 120s));
        EXPECT_TRUE(r->complete()) << "dropped after " << r->bytes() << " of " << r->expected() << " bytes, "
                                   << std::chrono::duration<double>(Clock::now() - start).count() << " s";
    }
    EXPECT_TRUE(waitUntil([&] { return stopped.ended(); }, GENEROUS));
    EXPECT_FALSE(stopped.complete()) << "its reply was cut";
}

// Holds `count` connections that never send a byte, in a thread of its
// own; each one the server closes is opened again at once, as a peer that
// simply reconnects would.
class IdleHolder {
  public:
    IdleHolder(std::uint16_t port, int count) : port_(port), fds_(count, -1) {
        thread_ = std::thread(&IdleHolder::run, this);
    }
    ~IdleHolder() {
        stop_.store(true);
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    // Connections opened so far, reopened ones included.
    int opened() const { return opened_.load(); }

  private:
    int open() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        ++opened_;
        return fd;
    }
    void run() {
        std::vector<pollfd> watched(fds_.size());
        while (!stop_.load()) {
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] < 0) fds_[i] = open();
                watched[i] = {fds_[i], POLLIN, 0};
            }
            if (::poll(watched.data(), watched.size(), 20) <= 0) continue;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (watched[i].revents == 0) continue;
                ::close(fds_[i]);  // the server sends nothing: readable means closed
                fds_[i] = -1;
            }
        }
    }

    std::uint16_t port_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0};
    std::thread thread_;
};

// Raises this process's limit on open descriptors to at least n. Returns
// false when it cannot.
bool allowDescriptors(rlim_t n) {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
    if (r.rlim_cur >= n) return true;
    r.rlim_cur = n;
    if (r.rlim_max < n) r.rlim_max = n;  // allowed as root
    return ::setrlimit(RLIMIT_NOFILE, &r) == 0;
}

// A polite viewer connecting now: whether it is answered within `within`,
// connecting again (at most `attempts` times) when it is refused.
bool answeredWithin(std::uint16_t port, std::chrono::milliseconds within, int attempts, int* tries) {
    const auto deadline = Clock::now() + within;
    for (*tries = 1; *tries <= attempts && Clock::now() < deadline; ++*tries) {
        testsupport::ViewerPeer polite(port, within);
        testsupport::PeerReply reply;
        if (polite.request(testsupport::startCameraRequest(), &reply) && reply.count > 0) {
            for (int i = 0; i < 50; ++i)
                if (!polite.request(testsupport::startCameraRequest(), &reply)) return false;
            return Clock::now() <= deadline;
        }
    }
    return false;
}

constexpr int IDLE_CONNECTIONS = 1000;

TEST(IdleConnections, ThousandIdleConnectionsHeldAndRenewedDoNotKeepAPoliteViewerOut) {
    ASSERT_TRUE(allowDescriptors(4 * IDLE_CONNECTIONS)) << "cannot raise RLIMIT_NOFILE";
    Served served(100, ServerOptions{});
    ASSERT_TRUE(served.server().ok());
    IdleHolder idle(served.port(), IDLE_CONNECTIONS);
    ASSERT_TRUE(waitUntil([&] { return idle.opened() >= IDLE_CONNECTIONS; }, GENEROUS));
    ASSERT_TRUE(waitUntil([&] { return served.server().viewers() == DEFAULT_MAX_VIEWERS; }, GENEROUS));
    for (int round = 0; round < 3; ++round) {
        int tries = 0;
        EXPECT_TRUE(answeredWithin(served.port(), 5s, 2, &tries))
            << "round " << round << ", " << tries << " tries, " << idle.opened() << " opened";
    }
}

TEST(IdleConnections, ConnectionWithoutAFirstRequestIsDroppedAfterItsOwnBound) {
    ServerOptions options;
    options.firstRequestTimeout = 300ms;
    Served served(10, options);
    ASSERT_TRUE(served.server().ok());
    testsupport::ViewerPeer silent(served.port(), GENEROUS);
    testsupport::ViewerPeer talker(served.port(), GENEROUS);
    ASSERT_TRUE(talker.request(testsupport::startCameraRequest()));
    const auto start = Clock::now();
    EXPECT_TRUE(silent.waitForClose(GENEROUS));
    EXPECT_LT(Clock::now() - start, 10s);
    // The request bound (30 s) holds once a request has come.
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(talker.request(testsupport::startCameraRequest()));
    EXPECT_EQ(served.server().viewers(), 1);
}

TEST(IdleConnections, AddressHoldingItsLimitIsRefusedMoreAndOtherLimitsStay) {
    struct Case {
        int perAddress;
        int admitted;  // of 5 viewers from 127.0.0.1
    } cases[] = {{0, 5}, {3, 3}, {1, 1}, {8, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.perAddress));
        ServerOptions options;
        options.maxViewersPerAddress = c.perAddress;
        Served served(10, options);
        ASSERT_TRUE(served.server().ok());
        std::vector<std::unique_ptr<testsupport::ViewerPeer>> peers;
        int answered = 0;
        for (int i = 0; i < 5; ++i) {
            peers.push_back(std::make_unique<testsupport::ViewerPeer>(served.port(), 2s));
            if (peers.back()->request(testsupport::startCameraRequest())) ++answered;
        }
        EXPECT_EQ(answered, c.admitted);
        EXPECT_EQ(served.server().viewers(), c.admitted);
        // A place freed is taken again; a limit changed holds for new viewers.
        peers.clear();
        ASSERT_TRUE(waitUntil([&] { return served.server().viewers() == 0; }, GENEROUS));
        served.server().setMaxViewersPerAddress(2);
        testsupport::ViewerPeer a(served.port(), 2s);
        EXPECT_TRUE(a.request(testsupport::startCameraRequest()));
        testsupport::ViewerPeer b(served.port(), 2s);
        EXPECT_TRUE(b.request(testsupport::startCameraRequest()));
        testsupport::ViewerPeer third(served.port(), 2s);
        EXPECT_TRUE(third.waitForClose(GENEROUS));
    }
}

}  // namespace
