// A pile of boxes published on NATS and served by relays on loopback.
//
// Usage: bench_relay replies N SECONDS
//          one viewer's replies per second, all in view, from a relay and
//          from the world's own server, taking turns in slices of SLICE in
//          the same interval, so that whatever slows the machine slows both
//          alike, over N boxes at rest on a grid. Prints
//          "relay_replies_per_second R direct_replies_per_second D records_per_reply C".
//        bench_relay bytes N SECONDS RELAYS
//          the bytes the publisher hands to NATS a second while RELAYS relays
//          follow a pile of N boxes falling. Prints "bytes_per_second B states S".
// Exits 1 when something fails.
#include <quorel/publisher.h>
#include <quorel/server.h>
#include <quorel/world.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nats_server.h"
#include "relay_source.h"
#include "resources.h"
#include "scenes.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds SLICE{20};
constexpr auto WAIT = std::chrono::seconds(30);

int fail(const std::string& why) {
    std::fprintf(stderr, "bench_relay: %s\n", why.c_str());
    return 1;
}

ServerOptions local() {
    ServerOptions o;
    o.bindAddress = "127.0.0.1";
    o.port = 0;
    return o;
}

// A relay of "pile" with its own server.
struct Relayed {
    std::unique_ptr<Relay> relay;
    std::unique_ptr<Server> server;
};

bool startRelay(const testsupport::NatsServer& nats, Relayed& out) {
    RelayOptions o;
    o.nats.servers = {nats.url()};
    o.name = "pile";
    Status s;
    out.relay = Relay::start(o, s);
    if (!out.relay) return false;
    out.server = std::make_unique<Server>(out.relay->source(), local());
    return out.server->ok();
}

// The grid of the bench server: N boxes over 16 m, all in view from 19 m
// straight above.
float gridPitch(int n) {
    int columns = 1;
    while (columns * columns < n) ++columns;
    return columns > 1 ? 16.0f / static_cast<float>(columns - 1) : 16.0f;
}
float gridEdge(int n) {
    return std::min(0.2f, 0.5f * gridPitch(n));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return fail("usage: bench_relay replies|bytes N SECONDS [RELAYS]");
    const std::string mode = argv[1];
    const int n = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    const int relays = argc > 4 ? std::atoi(argv[4]) : 1;
    if (n <= 0 || seconds <= 0 || relays <= 0 || (mode != "replies" && mode != "bytes"))
        return fail("bad arguments");

    std::string error;
    auto nats = testsupport::NatsServer::start({}, error);
    if (!nats) return fail(error);
    World world(0.0, 0.0, -9.81);
    // Falling boxes for the bytes (every state changes), boxes at rest in
    // view for the replies.
    testsupport::Scene scene = mode == "bytes"
                                   ? testsupport::buildPile(world, n, 0.2f)
                                   : testsupport::buildBoxGrid(world, n, gridEdge(n), gridPitch(n));
    if (!world.start().ok()) return fail("the world does not start");
    Server direct(world, local());
    if (!direct.ok()) return fail(direct.error());
    PublisherOptions po;
    po.nats.servers = {nats->url()};
    po.name = "pile";
    Publisher publisher(world.source(), po);
    if (!publisher.ok()) return fail(publisher.error());
    std::vector<Relayed> relayed(static_cast<std::size_t>(relays));
    for (Relayed& r : relayed)
        if (!startRelay(*nats, r)) return fail("a relay does not start");
    for (Relayed& r : relayed)
        if (!testsupport::waitUntil([&] { return r.relay->statistics().started; }, WAIT))
            return fail("a relay never had a state");

    if (mode == "bytes") {
        const PublisherStatistics first = publisher.statistics();
        const auto start = Clock::now();
        const auto end =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        testsupport::waitUntil([&] { return Clock::now() >= end; },
                               std::chrono::milliseconds(static_cast<long long>(seconds * 1000) + 1000));
        const PublisherStatistics last = publisher.statistics();
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("bytes_per_second %.0f states %llu\n",
                    static_cast<double>(last.bytes - first.bytes) / took,
                    static_cast<unsigned long long>((last.frames + last.keyframes) -
                                                    (first.frames + first.keyframes)));
        return 0;
    }

    testsupport::ViewerPeer toRelay(relayed[0].server->port());
    testsupport::ViewerPeer toDirect(direct.port());
    const frustum_s request = testsupport::cameraRequest(0, 0, 19);
    testsupport::PeerReply first, second;
    // The relay serves the state it has rebuilt, which may trail the
    // world's by a publication on a busy machine: asked again until both
    // serve the same records.
    const bool same = testsupport::waitUntil(
        [&] {
            if (!toRelay.request(request, &first) || !toDirect.request(request, &second)) return false;
            return first.records == second.records;
        },
        WAIT);
    if (!toRelay.connected() || !toDirect.connected()) return fail("a request failed");
    if (!same) return fail("the relay does not serve the world's records");
    std::uint64_t counts[2] = {0, 0};
    double busy[2] = {0, 0};
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int turn = 0; Clock::now() < end; turn ^= 1) {
        testsupport::ViewerPeer& peer = turn == 0 ? toRelay : toDirect;
        const auto sliceStart = Clock::now();
        while (Clock::now() - sliceStart < SLICE) {
            if (!peer.request(request)) return fail("a request failed");
            ++counts[turn];
        }
        busy[turn] += std::chrono::duration<double>(Clock::now() - sliceStart).count();
    }
    std::printf("relay_replies_per_second %.1f direct_replies_per_second %.1f records_per_reply %d\n",
                counts[0] / busy[0], counts[1] / busy[1], first.count);
    return 0;
}
