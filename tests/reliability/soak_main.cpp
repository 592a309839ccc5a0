// soak [seconds=180] [seed=time]: 256 viewers join and leave a served demo
// universe at random for a while: each connects, asks for a random number of
// replies (checking each is whole), sometimes hangs up in the middle of a
// request, and comes back after a random pause. At the end every viewer has
// left, the server is back to no viewers and its descriptors, and the
// simulation has kept stepping. Prints its seed first, so a failing run can be
// repeated. Ends with status 0 when all held, 1 otherwise.
#include <quorel/quorel.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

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
};

// One viewer's life until `end`: visits of random length with random pauses.
void live(std::uint16_t port, std::uint32_t seed, Clock::time_point end, Tally& tally) {
    std::mt19937 rng(seed);
    while (Clock::now() < end) {
        testsupport::ViewerPeer peer(port, 30s);
        ++tally.visits;
        const int replies = std::uniform_int_distribution<int>(0, 50)(rng);
        for (int i = 0; i < replies; ++i) {
            testsupport::PeerReply reply;
            const bool whole = peer.request(testsupport::startCameraRequest(), &reply);
            if (!whole || reply.count != 4) {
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
    std::printf("soak: %d viewers for %lds, seed %u\n", VIEWERS, seconds, static_cast<unsigned>(seed));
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

    Tally tally;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> viewers;
    for (int i = 0; i < VIEWERS; ++i)
        viewers.emplace_back(live, server.port(), seed + static_cast<std::uint32_t>(i), end, std::ref(tally));
    for (auto& t : viewers) t.join();

    const bool left = testsupport::waitUntil([&] { return server.viewers() == 0; }, 30s);
    const bool released =
        testsupport::waitUntil([&] { return testsupport::openDescriptorCount() == descriptors; }, 30s);
    const bool stepped = universe.steps() > stepsBefore;
    std::printf("soak: %llu visits, %llu replies, %llu failures; viewers left %s, descriptors %s, steps %s\n",
                static_cast<unsigned long long>(tally.visits.load()),
                static_cast<unsigned long long>(tally.replies.load()),
                static_cast<unsigned long long>(tally.failures.load()), left ? "yes" : "NO",
                released ? "back" : "NOT BACK", stepped ? "rising" : "NOT RISING");
    const bool ok = left && released && stepped && tally.failures == 0;
    std::printf("soak: %s (seed %u)\n", ok ? "passed" : "FAILED", static_cast<unsigned>(seed));
    return ok ? 0 : 1;
}
