// Reference server: answers every request with one prebuilt reply of N
// records in a single send, one thread per connection. It does no simulation
// and no culling: the upper bound a real server can approach on loopback.
//
// Usage: bench_ref_server COUNT [PORT]   prints "port P" once it listens.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "loopback.h"

namespace {

std::vector<std::uint8_t> prebuiltReply(long count) {
    std::vector<std::uint8_t> reply(COUNT_WIRE_SIZE + static_cast<std::size_t>(count) * ELEMENT_WIRE_SIZE);
    encodeCount(static_cast<std::int32_t>(count), reply.data());
    element_s box{};
    box.type = TYPE_BOITE;
    box.rotation[0] = box.rotation[5] = box.rotation[10] = 1;
    box.param[0] = box.param[1] = box.param[2] = 0.4;
    box.couleur[0] = 200;
    for (long i = 0; i < count; ++i) {
        box.position[0] = 0.5 * static_cast<double>(i % 100);
        box.position[1] = 0.5 * static_cast<double>(i / 100);
        box.position[2] = 0.2;
        encodeElement(box, &reply[COUNT_WIRE_SIZE + static_cast<std::size_t>(i) * ELEMENT_WIRE_SIZE]);
    }
    return reply;
}

void serve(int fd, const std::vector<std::uint8_t>* reply) {
    std::uint8_t request[FRUSTUM_WIRE_SIZE];
    while (bench::recvAll(fd, request, sizeof request) && bench::sendAll(fd, reply->data(), reply->size())) {
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COUNT [PORT]\n", argv[0]);
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    const auto port = static_cast<std::uint16_t>(argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0);
    static const std::vector<std::uint8_t> reply = prebuiltReply(count);
    std::uint16_t bound = 0;
    const int listener = bench::listenLoopback(port, &bound);
    if (listener < 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("port %u\n", bound);
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(serve, fd, &reply).detach();
    }
}
