// Bench server: a scene of N boxes (resting on a grid, or falling into a
// pile, or the demonstration scene) simulated and served by libquorel on
// 127.0.0.1, so that the benchmarks measure the library's real path.
//
// Usage: see benchServerUsage(). Prints "port P" once it listens; with
// --stats, then once a second "stats seconds T steps S viewers V replies R"
// (totals since serving began). Ends cleanly on SIGTERM or SIGINT.
#include <quorel/quorel.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "scenes.h"
#include "server_options.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"
#include "startup.h"

using namespace quorel;

namespace {

testsupport::Scene buildScene(World& univers, const bench::BenchServerOptions& o) {
    switch (o.scene) {
        case bench::BenchScene::Pile:
            return testsupport::buildPile(univers, o.count, bench::boxEdge(o));
        case bench::BenchScene::Demo:
            return testsupport::buildDemoScene(univers);
        case bench::BenchScene::Grid:
            break;
    }
    return testsupport::buildBoxGrid(univers, o.count, bench::boxEdge(o), bench::gridPitch(o));
}

// Steps of the latest published snapshot; read through the snapshot, which
// never waits for a step to end.
std::uint64_t publishedSteps(World& univers) {
    const std::shared_ptr<const Snapshot> latest = snapshotOf(univers);
    return latest ? latest->steps : 0;
}

// Waits for SIGTERM or SIGINT; with stats, prints a line at each whole second
// since `start` meanwhile.
void waitForEnd(const sigset_t& ends, bool stats, World& univers, const Server& serveur) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const std::uint64_t firstStep = publishedSteps(univers);
    for (long second = 1;; ++second) {
        if (!stats) {
            cli::waitForStop(ends);
            return;
        }
        const auto left = start + std::chrono::seconds(second) - Clock::now();
        if (left > Clock::duration::zero() && cli::waitForStop(ends, left)) return;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("stats seconds %.6f steps %llu viewers %d replies %llu\n", seconds,
                    static_cast<unsigned long long>(publishedSteps(univers) - firstStep), serveur.viewers(),
                    static_cast<unsigned long long>(serveur.replies()));
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench::BenchServerOptions options;
    std::string error;
    if (!bench::parseBenchServerOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "bench_server: %s\n%s", error.c_str(), bench::benchServerUsage());
        return 2;
    }
    const sigset_t ends = cli::blockStopSignals();
    setLogHandler(static_cast<unsigned char>(options.debug));
    // The scene is declared first so that it is destroyed last, once the
    // universe has detached its objects: removing 100,000 bodies one by one
    // from a live universe costs time quadratic in their number.
    testsupport::Scene scene;
    World univers(0.0, 0.0, -9.81);
    scene = buildScene(univers, options);
    if (options.still)
        snapshotOf(univers);
    else
        (void)univers.start();
    ServerOptions serving;
    serving.bindAddress = "127.0.0.1";
    int status = 0;
    {
        serving.port = options.port;
        Server serveur(univers, serving);
        if (cli::announceListening({"bench_server", "port", "", options.port, true}, serveur.ok(),
                                   serveur.port()))
            waitForEnd(ends, options.stats, univers, serveur);
        else
            status = 1;
    }
    univers.stop();
    return status;
}
