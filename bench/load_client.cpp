// Load client: one viewer-like connection that asks for the scene from a
// camera again and again, as fast as the server answers, and reports what it
// got over a measured interval.
//
// Usage: bench_load_client PORT SECONDS [THETA PHI DISTANCE] [--sway]
//                          [--against PORT2] [--dump FILE]
// Prints: replies_per_second R records_per_reply N bytes_per_reply B
// With --dump, the last reply (count and records) is also written to FILE.
// With --sway, every other request comes from a camera turned by a
// thousandth of a degree, as from a hand on the mouse: no two requests in a
// row are the same, so the server cannot answer one with its last reply.
// With --against, a second connection to PORT2 is measured in the same
// interval: the two take turns in slices of SLICE, each asking only while its
// slice lasts, so that whatever slows the machine for a while slows both
// alike. Its figures follow, as against_replies_per_second R2
// against_records_per_reply N2.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "loopback.h"
#include "viewer_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long one connection of a pair asks before the other takes its turn.
constexpr std::chrono::milliseconds SLICE{20};

// Writes a reply of `count` records (whose bytes are in `records`) to path.
bool dumpReply(const char* path, long count, const std::vector<std::uint8_t>& records) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    std::uint8_t head[COUNT_WIRE_SIZE];
    encodeCount(static_cast<std::int32_t>(count), head);
    bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
    if (ok && !records.empty()) ok = std::fwrite(records.data(), 1, records.size(), f) == records.size();
    return std::fclose(f) == 0 && ok;
}

// One measured connection: the two requests it sends in turn, what it got,
// and how long it was given.
struct Connection {
    int fd = -1;
    const std::uint8_t* requests[2];
    long sent = 0;
    long replies = 0, records = 0, last = 0;
    Clock::duration given{};
    std::vector<std::uint8_t> buffer;

    // Asks and reads whole replies until `until`; false when the connection
    // failed. Counted in the figures only when `counted`.
    bool askUntil(Clock::time_point until, bool counted) {
        const auto start = Clock::now();
        auto now = start;
        while (now < until) {
            if (!bench::sendAll(fd, requests[sent++ % 2], FRUSTUM_WIRE_SIZE)) return false;
            last = bench::readReply(fd, buffer);
            if (last < 0) return false;
            if (counted) {
                ++replies;
                records += last;
            }
            now = Clock::now();
        }
        if (counted) given += now - start;
        return true;
    }

    double repliesPerSecond() const {
        const double s = std::chrono::duration<double>(given).count();
        return s > 0 ? static_cast<double>(replies) / s : 0;
    }

    double recordsPerReply() const {
        return replies > 0 ? static_cast<double>(records) / static_cast<double>(replies) : 0;
    }
};

bool connectTo(const char* portText, Connection& c) {
    const auto port = static_cast<std::uint16_t>(std::strtol(portText, nullptr, 10));
    c.fd = bench::connectLoopback(port);
    if (c.fd < 0) {
        std::perror("connect");
        return false;
    }
    return true;
}

// Runs the connections in turn, a slice each, until `end`.
bool takeTurns(std::vector<Connection*>& connections, Clock::time_point end, bool counted) {
    for (;;) {
        for (Connection* c : connections) {
            const auto now = Clock::now();
            if (now >= end) return true;
            const auto until = connections.size() > 1 ? std::min(end, now + SLICE) : end;
            if (!c->askUntil(until, counted)) return false;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* dump = nullptr;
    const char* against = nullptr;
    bool sway = false;
    std::vector<const char*> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sway") == 0) {
            sway = true;
        } else if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
            dump = argv[++i];
        } else if (std::strcmp(argv[i], "--against") == 0 && i + 1 < argc) {
            against = argv[++i];
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() < 2) {
        std::fprintf(stderr,
                     "usage: %s PORT SECONDS [THETA PHI DISTANCE] [--sway] [--against PORT2] [--dump FILE]\n",
                     argv[0]);
        return 2;
    }
    const double seconds = std::strtod(positional[1], nullptr);
    float camera[3] = {0, -30, 8};
    for (std::size_t i = 0; i < 3 && 2 + i < positional.size(); ++i)
        camera[i] = std::strtof(positional[2 + i], nullptr);

    std::uint8_t requests[2][FRUSTUM_WIRE_SIZE];
    encodeFrustum(testsupport::cameraRequest(camera[0], camera[1], camera[2]), requests[0]);
    encodeFrustum(testsupport::cameraRequest(camera[0] + (sway ? 0.001f : 0.0f), camera[1], camera[2]),
                  requests[1]);
    Connection first, second;
    std::vector<Connection*> connections{&first};
    if (!connectTo(positional[0], first)) return 1;
    if (against != nullptr) {
        if (!connectTo(against, second)) return 1;
        connections.push_back(&second);
    }
    for (Connection* c : connections) c->requests[0] = requests[0], c->requests[1] = requests[1];

    // A short warm-up, then the measured interval.
    const auto measured = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    if (!takeTurns(connections, Clock::now() + std::chrono::milliseconds(300), false) ||
        !takeTurns(connections, Clock::now() + measured, true))
        return 1;
    for (Connection* c : connections) ::close(c->fd);
    const auto bytes = [](const Connection& c) {
        return static_cast<double>(COUNT_WIRE_SIZE) + c.recordsPerReply() * ELEMENT_WIRE_SIZE;
    };
    std::printf("replies_per_second %.1f records_per_reply %.1f bytes_per_reply %.0f",
                first.repliesPerSecond(), first.recordsPerReply(), bytes(first));
    if (against != nullptr)
        std::printf(" against_replies_per_second %.1f against_records_per_reply %.1f",
                    second.repliesPerSecond(), second.recordsPerReply());
    std::printf("\n");
    if (dump != nullptr && !dumpReply(dump, first.last, first.buffer)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], dump);
        return 1;
    }
    return 0;
}
