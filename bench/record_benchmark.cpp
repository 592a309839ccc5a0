// What recording costs.
//
// BM_PileSteps/N/R: steps per second of a pile of N boxes falling, advanced
// through World in the caller's thread, with a Recorder attached (R = 1)
// or not (R = 0); each iteration builds the pile (not timed) and times
// STEPS steps of 0.01 s. The recorder's own thread writes meanwhile; its
// closing (summary, footer) is not timed.
//
// With --bytes SCENE SECONDS, records SCENE (demo, grid10000 resting, pile1000
// falling) for SECONDS simulated seconds, one step at a time, waiting for the
// writer after each so that no frame is coalesced, and prints
// "bytes B seconds S raw R frames F": the file's size, the simulated
// seconds, and the bytes of every record served, whole, at every step (what
// recording the replies as they are would take).
#include <benchmark/benchmark.h>
#include <quorel/quorel.h>
#include <quorel/records.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "scenes.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"

using namespace quorel;

namespace {

constexpr int STEPS = 300;
constexpr float EDGE = 0.4f;

using Clock = std::chrono::steady_clock;

std::string tempFile() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/quorel-bench-record-" + std::to_string(::getpid()) + ".mcap";
}

void BM_PileSteps(benchmark::State& state) {
    const std::string path = tempFile();
    for (auto _ : state) {
        testsupport::Scene scene;
        World univers(0.0, 0.0, -9.81);
        scene = testsupport::buildPile(univers, static_cast<int>(state.range(0)), EDGE);
        std::unique_ptr<Recorder> recorder;
        if (state.range(1)) recorder = std::make_unique<Recorder>(univers, path);
        const auto start = Clock::now();
        (void)univers.step(STEPS);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (recorder) {
            state.counters["coalesced"] = static_cast<double>(recorder->status().coalesced);
            (void)recorder->stop();
        }
    }
    std::remove(path.c_str());
    state.counters["steps"] = STEPS;
}

int bytes(const std::string& name, double seconds) {
    World univers(0.0, 0.0, -9.81);
    testsupport::Scene scene;
    if (name == "demo")
        scene = testsupport::buildDemoScene(univers);
    else if (name == "grid10000")
        scene = testsupport::buildRestingGrid(univers, 100, 100, EDGE, 0.5f);
    else if (name == "pile1000")
        scene = testsupport::buildPile(univers, 1000, EDGE);
    else
        return 2;
    const std::string path = tempFile();
    double raw = 0;
    std::uint64_t frames = 0;
    {
        Recorder recorder(univers, path);
        const int steps = static_cast<int>(seconds / univers.timeStep() + 0.5);
        for (int i = 0; i <= steps; ++i) {
            if (i > 0) (void)univers.step(1);
            const auto s = snapshotOf(univers);
            raw += static_cast<double>((s->planeCount() + s->bodyCount + s->jointCount) * ELEMENT_WIRE_SIZE);
            while (recorder.status().frames < static_cast<std::uint64_t>(i + 1)) usleep(100);
        }
        (void)recorder.stop();
        frames = recorder.status().frames;
    }
    struct stat st {};
    stat(path.c_str(), &st);
    std::remove(path.c_str());
    std::printf("bytes %lld seconds %g raw %.0f frames %llu\n", static_cast<long long>(st.st_size), seconds,
                raw, static_cast<unsigned long long>(frames));
    return 0;
}

}  // namespace

BENCHMARK(BM_PileSteps)->Args({1000, 0})->Args({1000, 1})->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--bytes") == 0) return bytes(argv[2], std::atof(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
