// Resident memory of the viewer's receive path alone: the viewer's Client,
// without a window or GL, asking a server for the scene from the start-up
// camera as fast as it answers.
//
// Usage: bench_client_rss PORT FIRST MANY
// Prints "rss_first_kib A rss_many_kib B elements N": the process's resident
// memory once FIRST and once MANY replies have been stored. Exits 1 when the
// connection fails or replies stop coming for 30 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "client/client.h"
#include "math/view_volume.h"

namespace {

long residentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Waits until the client has stored `replies` replies, looking every few
// milliseconds. False when no reply came for 30 s.
bool waitForReplies(Client& client, unsigned long replies, std::size_t* elements) {
    unsigned long seen = 0, now = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
        client.statistics(&now, elements);
        if (now >= replies) return true;
        if (now != seen) {
            seen = now;
            lastProgress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(30)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT FIRST MANY\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::strtoul(argv[1], nullptr, 10));
    const unsigned long first = std::strtoul(argv[2], nullptr, 10), many = std::strtoul(argv[3], nullptr, 10);
    auto client = Client::connect("127.0.0.1", port, nullptr, [](const char*) {});
    if (!client) return 1;
    float view[16];
    viewMatrix(0, -30, 8, view);
    client->setFrustum(VIEW_LEFT, VIEW_RIGHT, VIEW_BOTTOM, VIEW_TOP, VIEW_NEAR, VIEW_FAR);
    client->setModelviewMatrix(view);
    // The receive path alone: no frames to wait for between replies.
    client->setPaced(false);
    std::size_t elements = 0;
    if (!waitForReplies(*client, first, &elements)) return 1;
    const long early = residentKib();
    if (!waitForReplies(*client, many, &elements)) return 1;
    const long late = residentKib();
    std::printf("rss_first_kib %ld rss_many_kib %ld elements %zu\n", early, late, elements);
    return 0;
}
