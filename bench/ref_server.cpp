// Reference server: answers every request with one prebuilt reply in a single
// send, one thread per connection. It does no simulation and no culling: the
// upper bound a real server can approach on loopback. The reply is either N
// generated boxes or the bytes of a file (a reply saved by bench_load_client,
// so that both servers send the very same records). With --stall-after K it
// answers K requests on each connection, then reads and ignores the rest:
// a server that has stopped answering. With --pause-after K --pause-for S it
// holds the reply to request K + 1 for S seconds (printing "paused" and then
// "resumed"), then goes on answering; "stalled" is printed when
// --stall-after is reached.
//
// Usage: bench_ref_server COUNT | --file FILE  [--stall-after K]
//        [--pause-after K --pause-for S] [--port P]
// Prints "port P" once it listens.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "loopback.h"

namespace {

// The whole content of path, or an empty vector when it cannot be read.
std::vector<std::uint8_t> fileReply(const char* path) {
    std::vector<std::uint8_t> bytes;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return bytes;
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

struct Settings {
    std::vector<std::uint8_t> reply;
    long stallAfter = -1;  // -1: never
    long pauseAfter = -1;  // -1: never
    double pauseSeconds = 0;
};

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void serve(int fd, const Settings* s) {
    std::uint8_t request[FRUSTUM_WIRE_SIZE];
    long answered = 0;
    while (bench::recvAll(fd, request, sizeof request)) {
        if (s->stallAfter >= 0 && answered >= s->stallAfter) continue;
        if (answered == s->pauseAfter) {
            say("paused");
            std::this_thread::sleep_for(std::chrono::duration<double>(s->pauseSeconds));
            say("resumed");
        }
        if (!bench::sendAll(fd, s->reply.data(), s->reply.size())) break;
        ++answered;
        if (answered == s->stallAfter) say("stalled");
    }
    ::close(fd);
}

bool parse(int argc, char** argv, Settings* s, std::uint16_t* port) {
    if (argc < 2) return false;
    int i = 1;
    if (std::strcmp(argv[1], "--file") == 0 && argc > 2) {
        s->reply = fileReply(argv[2]);
        if (s->reply.size() < COUNT_WIRE_SIZE) return false;
        i = 3;
    } else {
        s->reply = bench::boxReply(std::strtol(argv[1], nullptr, 10));
        i = 2;
    }
    for (; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--stall-after") == 0)
            s->stallAfter = std::strtol(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--pause-after") == 0)
            s->pauseAfter = std::strtol(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--pause-for") == 0)
            s->pauseSeconds = std::strtod(argv[i + 1], nullptr);
        else if (std::strcmp(argv[i], "--port") == 0)
            *port = static_cast<std::uint16_t>(std::strtol(argv[i + 1], nullptr, 10));
        else
            return false;
    }
    return i == argc;
}

}  // namespace

int main(int argc, char** argv) {
    static Settings settings;
    std::uint16_t port = 0;
    if (!parse(argc, argv, &settings, &port)) {
        std::fprintf(
            stderr,
            "usage: %s COUNT | --file FILE  [--stall-after K] [--pause-after K --pause-for S] [--port P]\n",
            argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    std::uint16_t bound = port;
    const int listener = bench::listenLoopback(&bound);
    if (listener < 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("port %u\n", bound);
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(serve, fd, &settings).detach();
    }
}
