// Load client: one viewer-like connection that asks for the scene from a
// camera again and again, as fast as the server answers, and reports what it
// got over a measured interval.
//
// Usage: bench_load_client PORT SECONDS [THETA PHI DISTANCE]
// Prints: replies_per_second R records_per_reply N bytes_per_reply B
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "loopback.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT SECONDS [THETA PHI DISTANCE]\n", argv[0]);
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
    std::uint8_t request[FRUSTUM_WIRE_SIZE];
    encodeFrustum(bench::cameraRequest(camera[0], camera[1], camera[2]), request);
    std::vector<std::uint8_t> buffer;

    // A short warm-up, then the measured interval.
    using Clock = std::chrono::steady_clock;
    const auto warm = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < warm)
        if (!bench::sendAll(fd, request, sizeof request) || bench::readReply(fd, buffer) < 0) return 1;

    long replies = 0, records = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    Clock::time_point now = start;
    while (now < end) {
        if (!bench::sendAll(fd, request, sizeof request)) return 1;
        const long n = bench::readReply(fd, buffer);
        if (n < 0) return 1;
        ++replies;
        records += n;
        now = Clock::now();
    }
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const double perReply = replies > 0 ? static_cast<double>(records) / static_cast<double>(replies) : 0;
    std::printf("replies_per_second %.1f records_per_reply %.1f bytes_per_reply %.0f\n",
                static_cast<double>(replies) / elapsed, perReply,
                static_cast<double>(COUNT_WIRE_SIZE) + perReply * ELEMENT_WIRE_SIZE);
    ::close(fd);
    return 0;
}
