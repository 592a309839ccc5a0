// Records per second through the viewer's receive path (socket to stored
// list: Client's receiver thread reading a reply, cutting it into records and
// putting the new list in place), against a plain recv loop reading the same
// bytes into one buffer.
//
// The benchmark's own thread plays the server on 127.0.0.1: each iteration
// reads one request and sends one prebuilt reply of N records. The next
// request only comes once the peer has taken the whole reply, so an iteration
// lasts one full cycle of the peer. BM_ClientReceive/N has the viewer's
// Client as its peer, BM_PlainReceive/N a thread with a plain recv loop, and
// BM_PlainReceiveDecode/N the same loop decoding each reply into a list.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "client/client.h"
#include "loopback.h"
#include "math/view_volume.h"

using namespace quorel;

namespace {

// A listening socket on 127.0.0.1 and the one connection accepted on it.
struct Link {
    int listener = -1;
    std::uint16_t port = 0;
    int fd = -1;

    Link() { listener = bench::listenLoopback(&port); }
    ~Link() {
        if (fd >= 0) ::close(fd);
        if (listener >= 0) ::close(listener);
    }
    bool accept() { return (fd = ::accept(listener, nullptr, nullptr)) >= 0; }
};

// Serves one request and one reply per iteration; the peer must be connected.
void serve(benchmark::State& state, int fd, const std::vector<std::uint8_t>& reply) {
    std::uint8_t request[FRUSTUM_WIRE_SIZE];
    for (auto _ : state) {
        if (!bench::recvAll(fd, request, sizeof request) || !bench::sendAll(fd, reply.data(), reply.size())) {
            state.SkipWithError("the peer went away");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ClientReceive(benchmark::State& state) {
    const std::vector<std::uint8_t> reply = bench::boxReply(state.range(0));
    Link link;
    auto client = Client::connect("127.0.0.1", link.port, nullptr, [](const char*) {});
    if (!client || !link.accept()) return state.SkipWithError("no connection");
    float view[16];
    viewMatrix(0, -30, 8, view);
    client->setFrustum(VIEW_LEFT, VIEW_RIGHT, VIEW_BOTTOM, VIEW_TOP, VIEW_NEAR, VIEW_FAR);
    client->setModelviewMatrix(view);
    // The receive path alone: no frames to wait for between replies.
    client->setPaced(false);
    serve(state, link.fd, reply);
    ::shutdown(link.fd, SHUT_RDWR);
    client.reset();
}

// A plain recv loop as the peer; with `decode`, each reply is also decoded
// record by record into a reused list of element_s, the work the viewer must
// do on top of receiving.
void plainReceive(benchmark::State& state, bool decode) {
    const std::vector<std::uint8_t> reply = bench::boxReply(state.range(0));
    Link link;
    const int peer = bench::connectLoopback(link.port);
    if (peer < 0 || !link.accept()) return state.SkipWithError("no connection");
    std::thread reader([peer, decode] {
        std::uint8_t request[FRUSTUM_WIRE_SIZE] = {};
        std::vector<std::uint8_t> buffer;
        std::vector<element_s> list;
        long n = 0;
        while (bench::sendAll(peer, request, sizeof request) && (n = bench::readReply(peer, buffer)) >= 0) {
            if (!decode) continue;
            list.clear();
            for (long i = 0; i < n; ++i) list.push_back(decodeElement(&buffer[i * ELEMENT_WIRE_SIZE]));
            benchmark::DoNotOptimize(list.data());
        }
    });
    serve(state, link.fd, reply);
    ::shutdown(link.fd, SHUT_RDWR);
    reader.join();
    ::close(peer);
}

void BM_PlainReceive(benchmark::State& state) {
    plainReceive(state, false);
}

void BM_PlainReceiveDecode(benchmark::State& state) {
    plainReceive(state, true);
}

}  // namespace

BENCHMARK(BM_ClientReceive)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime();
BENCHMARK(BM_PlainReceive)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime();
BENCHMARK(BM_PlainReceiveDecode)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime();
BENCHMARK_MAIN();
