// Load client: one viewer-like connection that asks for the scene from a
// camera again and again, as fast as the server answers, and reports what it
// got over a measured interval.
//
// Usage: bench_load_client PORT SECONDS [THETA PHI DISTANCE] [--sway] [--dump FILE]
// Prints: replies_per_second R records_per_reply N bytes_per_reply B
// With --dump, the last reply (count and records) is also written to FILE.
// With --sway, every other request comes from a camera turned by a
// thousandth of a degree, as from a hand on the mouse: no two requests in a
// row are the same, so the server cannot answer one with its last reply.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "loopback.h"
#include "viewer_peer.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    const char* dump = nullptr;
    if (argc >= 5 && std::strcmp(argv[argc - 2], "--dump") == 0) {
        dump = argv[argc - 1];
        argc -= 2;
    }
    bool sway = false;
    if (argc >= 4 && std::strcmp(argv[argc - 1], "--sway") == 0) {
        sway = true;
        argc -= 1;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT SECONDS [THETA PHI DISTANCE] [--dump FILE]\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::strtol(argv[1], nullptr, 10));
    const double seconds = std::strtod(argv[2], nullptr);
    float camera[3] = {0, -30, 8};
    for (int i = 0; i < 3 && 3 + i < argc; ++i) camera[i] = std::strtof(argv[3 + i], nullptr);

    const int fd = bench::connectLoopback(port);
    if (fd < 0) {
        std::perror("connect");
        return 1;
    }
    std::uint8_t requests[2][FRUSTUM_WIRE_SIZE];
    encodeFrustum(testsupport::cameraRequest(camera[0], camera[1], camera[2]), requests[0]);
    encodeFrustum(testsupport::cameraRequest(camera[0] + (sway ? 0.001f : 0.0f), camera[1], camera[2]),
                  requests[1]);
    long sent = 0;
    // The request to send next: the two cameras in turn.
    const auto next = [&]() -> const std::uint8_t* { return requests[sent++ % 2]; };
    std::vector<std::uint8_t> buffer;

    // A short warm-up, then the measured interval.
    using Clock = std::chrono::steady_clock;
    const auto warm = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < warm)
        if (!bench::sendAll(fd, next(), FRUSTUM_WIRE_SIZE) || bench::readReply(fd, buffer) < 0) return 1;

    long replies = 0, records = 0, last = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    Clock::time_point now = start;
    while (now < end) {
        if (!bench::sendAll(fd, next(), FRUSTUM_WIRE_SIZE)) return 1;
        last = bench::readReply(fd, buffer);
        if (last < 0) return 1;
        ++replies;
        records += last;
        now = Clock::now();
    }
    ::close(fd);
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const double perReply = replies > 0 ? static_cast<double>(records) / static_cast<double>(replies) : 0;
    std::printf("replies_per_second %.1f records_per_reply %.1f bytes_per_reply %.0f\n",
                static_cast<double>(replies) / elapsed, perReply,
                static_cast<double>(COUNT_WIRE_SIZE) + perReply * ELEMENT_WIRE_SIZE);
    if (dump != nullptr && !dumpReply(dump, last, buffer)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], dump);
        return 1;
    }
    return 0;
}
