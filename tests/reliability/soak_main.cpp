// soak [seconds=180] [seed=time]: a mixed load on a served demo universe
// for a while. 256 viewers join and leave at random: each connects, asks for
// a random number of replies (checking each is whole), and comes back after
// a random pause. Meanwhile browser clients (WebSocket handshakes that
// subscribe and read), hostile web clients (connections that stop in the
// middle of their request header, requests with two Host headers, clients
// that advertise more channels than allowed), a storm of scene changes
// (boxes added and removed, as reloads replace a scene) and a recording run
// too. At the end every viewer has left, the server is back to no viewers
// and its descriptors, the simulation has kept stepping, the process holds
// no more memory than after its first tenth (beyond a margin), and no
// viewer was slowed: the slowest replies of the last tenth of the run are no
// slower than a bound of those of the first. Prints its seed first, so a
// failing run can be repeated. Ends with status 0 when all held, 1
// otherwise.
#include <poll.h>
#include <quorel/quorel.h>
#include <quorel/web_server.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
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

constexpr int VIEWERS = 256;

struct Tally {
    std::atomic<std::uint64_t> visits{0}, replies{0}, failures{0};
    std::atomic<std::uint64_t> webClients{0}, webRefused{0}, hostile{0}, changes{0};
    // The slowest reply (microseconds) in the first and the last tenth.
    std::atomic<std::uint64_t> slowestFirst{0}, slowestLast{0};
};

void keepMax(std::atomic<std::uint64_t>& slot, std::uint64_t v) {
    std::uint64_t was = slot.load();
    while (v > was && !slot.compare_exchange_weak(was, v)) {
    }
}

// Resident memory of the process, in bytes.
std::uint64_t residentBytes() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// What the peer sends until `until` appears, it closes, or 5 s pass idle.
std::string readUntil(int fd, const std::string& until) {
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return got;
        char buf[16384];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return got;
        got.append(buf, static_cast<std::size_t>(n));
        if (got.find(until) != std::string::npos) return got;
    }
}

std::string textFrame(const std::string& text) {
    std::string f(1, static_cast<char>(0x81));
    if (text.size() < 126) {
        f += static_cast<char>(0x80 | text.size());
    } else {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(text.size() >> 8);
        f += static_cast<char>(text.size() & 0xFF);
    }
    return f + std::string(4, '\0') + text;
}

std::string upgrade(std::uint16_t port, const std::string& extra = "") {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: "
           "foxglove.websocket.v1\r\n" +
           extra + "\r\n";
}

// A browser client's life: handshakes, subscribes to the scene, reads a
// while, leaves, comes back.
void browse(std::uint16_t port, std::uint32_t seed, Clock::time_point end, Tally& tally) {
    std::mt19937 rng(seed);
    while (Clock::now() < end) {
        const int fd = testsupport::connectLoopback(port);
        const std::string request = upgrade(port);
        if (fd >= 0 && testsupport::sendAll(fd, request.data(), request.size()) &&
            readUntil(fd, "\r\n\r\n").rfind("HTTP/1.1 101", 0) == 0) {
            ++tally.webClients;
            const std::string subscribe =
                textFrame(R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":1}]})");
            (void)testsupport::sendAll(fd, subscribe.data(), subscribe.size());
            const int reads = std::uniform_int_distribution<int>(1, 20)(rng);
            for (int i = 0; i < reads; ++i) {
                pollfd p{fd, POLLIN, 0};
                char buf[65536];
                if (poll(&p, 1, 5000) <= 0 || recv(fd, buf, sizeof buf, 0) <= 0) break;
            }
        } else {
            ++tally.webRefused;
        }
        if (fd >= 0) close(fd);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 1000)(rng)));
    }
}

// A hostile web client: connections that stop mid-header and are held,
// requests with two Host headers, clients that advertise many channels.
void attack(std::uint16_t port, std::uint32_t seed, Clock::time_point end, Tally& tally) {
    std::mt19937 rng(seed);
    std::vector<int> held;
    while (Clock::now() < end) {
        const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
        const int fd = testsupport::connectLoopback(port);
        if (fd < 0) continue;
        ++tally.hostile;
        if (kind == 0) {
            const std::string half =
                "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Wait: ";
            (void)testsupport::sendAll(fd, half.data(), half.size());
            held.push_back(fd);
            if (held.size() > 40) {
                close(held.front());
                held.erase(held.begin());
            }
        } else {
            std::string request = kind == 1 ? upgrade(port, "Host: evil.example\r\n") : upgrade(port);
            if (kind == 2) {
                std::string channels;
                for (int id = 1; id <= 40; ++id)
                    channels += std::string(id > 1 ? "," : "") + R"({"id":)" + std::to_string(id) +
                                R"(,"topic":"/control","encoding":"json","schemaName":"c"})";
                request += textFrame(R"({"op":"advertise","channels":[)" + channels + "]}");
            }
            (void)testsupport::sendAll(fd, request.data(), request.size());
            (void)readUntil(fd, kind == 2 ? "refused" : "\r\n\r\n");
            close(fd);
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 200)(rng)));
    }
    for (int fd : held) close(fd);
}

// Scene changes as reloads make them: boxes added, then taken away.
void storm(World& universe, std::uint32_t seed, Clock::time_point end, Tally& tally) {
    std::mt19937 rng(seed);
    while (Clock::now() < end) {
        std::vector<std::unique_ptr<Box>> boxes;
        const int n = std::uniform_int_distribution<int>(1, 30)(rng);
        for (int i = 0; i < n; ++i) {
            boxes.push_back(std::make_unique<Box>(universe, 0.2, 0.2, 0.2, 1.0));
            (void)boxes.back()->setPosition(20 + i, 20, 1);
        }
        ++tally.changes;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 300)(rng)));
    }
}

// One viewer's life until `end`: visits of random length with random pauses.
void live(std::uint16_t port, std::uint32_t seed, Clock::time_point start, Clock::time_point end,
          Tally& tally) {
    std::mt19937 rng(seed);
    const auto tenth = (end - start) / 10;
    while (Clock::now() < end) {
        testsupport::ViewerPeer peer(port, 30s);
        ++tally.visits;
        const int replies = std::uniform_int_distribution<int>(0, 50)(rng);
        for (int i = 0; i < replies; ++i) {
            testsupport::PeerReply reply;
            const auto asked = Clock::now();
            const bool whole = peer.request(testsupport::startCameraRequest(), &reply);
            const auto took = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count());
            if (asked < start + tenth) keepMax(tally.slowestFirst, took);
            if (asked > end - tenth) keepMax(tally.slowestLast, took);
            if (!whole || reply.count < 4) {
                ++tally.failures;
                std::fprintf(stderr, "soak: viewer %u, visit reply %d: %s\n", static_cast<unsigned>(seed), i,
                             whole ? "not the 4 elements of the scene" : "no whole reply");
                break;
            }
            ++tally.replies;
        }
        // Pauses long enough that closed connections waiting out TIME_WAIT
        // never use up the ephemeral ports of 127.0.0.1.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 2000)(rng)));
    }
}

}  // namespace

// Runs the soak; see the comment at the top of the file.
int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 180;
    const std::uint32_t seed = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10))
                                        : static_cast<std::uint32_t>(Clock::now().time_since_epoch().count());
    std::printf(
        "soak: %d viewers, 16 web clients, 4 hostile web clients, a scene storm and a recording for "
        "%lds, seed %u\n",
        VIEWERS, seconds, static_cast<unsigned>(seed));
    std::fflush(stdout);

    World universe;
    (void)universe.setGravity(0.0, 0.0, -9.81);
    testsupport::Scene scene = testsupport::buildDemoScene(universe);
    (void)universe.start();
    ServerOptions options;
    options.bindAddress = "127.0.0.1";
    // A viewer's next visit may arrive before the server has seen its last
    // one close; with the limit at exactly 256 those would be refused.
    options.maxViewers = 2 * VIEWERS;
    options.port = 0;
    Server server(universe, options);
    if (!server.ok()) return 1;
    const int descriptors = testsupport::openDescriptorCount();
    const std::uint64_t stepsBefore = universe.steps();
    std::uint64_t pendingFailures = 0, visits = 0, replies = 0;
    {
        WebServerOptions web;
        web.port = 0;
        web.bindAddress = "127.0.0.1";
        web.control = true;
        WebServer endpoint(universe, web);
        if (!endpoint.ok()) return 1;
        char recording[] = "/tmp/quorel-soak-XXXXXX";
        const int fd = mkstemp(recording);
        if (fd >= 0) close(fd);
        RecorderOptions bounded;
        bounded.maxBytes = 256ull << 20;
        Recorder recorder(universe, recording, bounded);

        Tally tally;
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        std::uint64_t residentEarly = 0;
        std::thread sampler([&] {
            std::this_thread::sleep_until(start + (end - start) / 10);
            residentEarly = residentBytes();
        });
        std::vector<std::thread> threads;
        for (int i = 0; i < VIEWERS; ++i)
            threads.emplace_back(live, server.port(), seed + static_cast<std::uint32_t>(i), start, end,
                                 std::ref(tally));
        for (int i = 0; i < 16; ++i)
            threads.emplace_back(browse, endpoint.port(), seed + 1000 + static_cast<std::uint32_t>(i), end,
                                 std::ref(tally));
        for (int i = 0; i < 4; ++i)
            threads.emplace_back(attack, endpoint.port(), seed + 2000 + static_cast<std::uint32_t>(i), end,
                                 std::ref(tally));
        threads.emplace_back(storm, std::ref(universe), seed + 3000, end, std::ref(tally));
        for (auto& t : threads) t.join();
        sampler.join();
        const std::uint64_t residentLate = residentBytes();
        (void)recorder.stop();
        std::remove(recording);
        // Memory: what the allocator keeps of a peak is allowed a margin.
        const bool flat = residentLate <= residentEarly + residentEarly / 4 + (32u << 20);
        // Viewers: the slowest late reply within 4 times the slowest early
        // one, or 50 ms.
        const bool quick = tally.slowestLast <= std::max<std::uint64_t>(4 * tally.slowestFirst, 50000);
        std::printf(
            "soak: %llu web clients (%llu refused), %llu hostile connections, %llu scene changes; "
            "memory %llu MiB after a tenth, %llu MiB at the end (%s); slowest reply %llu us early, "
            "%llu us late (%s)\n",
            static_cast<unsigned long long>(tally.webClients.load()),
            static_cast<unsigned long long>(tally.webRefused.load()),
            static_cast<unsigned long long>(tally.hostile.load()),
            static_cast<unsigned long long>(tally.changes.load()),
            static_cast<unsigned long long>(residentEarly >> 20),
            static_cast<unsigned long long>(residentLate >> 20), flat ? "flat" : "GROWING",
            static_cast<unsigned long long>(tally.slowestFirst.load()),
            static_cast<unsigned long long>(tally.slowestLast.load()), quick ? "not slowed" : "SLOWED");
        if (!flat || !quick || tally.webClients == 0) tally.failures++;
        pendingFailures = tally.failures.load();
        visits = tally.visits.load();
        replies = tally.replies.load();
    }

    const bool left = testsupport::waitUntil([&] { return server.viewers() == 0; }, 30s);
    const bool released =
        testsupport::waitUntil([&] { return testsupport::openDescriptorCount() == descriptors; }, 30s);
    const bool stepped = universe.steps() > stepsBefore;
    std::printf("soak: %llu visits, %llu replies, %llu failures; viewers left %s, descriptors %s, steps %s\n",
                static_cast<unsigned long long>(visits), static_cast<unsigned long long>(replies),
                static_cast<unsigned long long>(pendingFailures), left ? "yes" : "NO",
                released ? "back" : "NOT BACK", stepped ? "rising" : "NOT RISING");
    const bool ok = left && released && stepped && pendingFailures == 0;
    std::printf("soak: %s (seed %u)\n", ok ? "passed" : "FAILED", static_cast<unsigned>(seed));
    return ok ? 0 : 1;
}
