// Steps per second of a pile of boxes advanced through World in the
// caller's thread (a snapshot published after each step, no viewer), against
// a bare ODE loop stepping the same world.
//
// BM_UniversPile/N and BM_BarePile/N: each iteration builds the pile of N
// boxes (not timed) and times STEPS steps of 0.01 s; the time reported is
// that of the steps alone.
// With --compare N, prints instead the largest difference between the body
// positions both reach after STEPS steps ("max_difference D"): 0 means the
// reference stepped the very same world.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bare_pile.h"
#include "scenes.h"

using namespace quorel;

namespace {

constexpr int STEPS = 300;
constexpr float EDGE = 0.4f;

using Clock = std::chrono::steady_clock;

WorldDef withSleep(bool sleep) {
    WorldDef def;
    def.sleep.enabled = sleep;
    return def;
}

// A universe holding a pile; the scene outlives the universe's detachment.
// Without `sleep`, bodies never sleep, as in the bare loop, so that both
// step the very same world (the library's sleeping is measured apart).
struct UniversPile {
    testsupport::Scene scene;
    World univers;
    explicit UniversPile(int count, bool sleep = false) : univers(withSleep(sleep)) {
        scene = testsupport::buildPile(univers, count, EDGE);
    }
};

void BM_UniversPile(benchmark::State& state) {
    for (auto _ : state) {
        auto pile = std::make_unique<UniversPile>(static_cast<int>(state.range(0)));
        const auto start = Clock::now();
        (void)pile->univers.step(STEPS);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["steps"] = STEPS;
}

void BM_BarePile(benchmark::State& state) {
    for (auto _ : state) {
        auto pile = std::make_unique<bench::BarePile>(static_cast<int>(state.range(0)), EDGE);
        const auto start = Clock::now();
        pile->step(STEPS, DEFAULT_STEP_SECONDS);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["steps"] = STEPS;
}

// The library's default settings (its sleeping included) against ODE's own
// (its auto-disable on), on the same pile.
void BM_DefaultPile(benchmark::State& state) {
    for (auto _ : state) {
        auto pile = std::make_unique<UniversPile>(static_cast<int>(state.range(0)), true);
        const auto start = Clock::now();
        (void)pile->univers.step(STEPS);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["steps"] = STEPS;
}

void BM_BareDefaultPile(benchmark::State& state) {
    for (auto _ : state) {
        auto pile = std::make_unique<bench::BarePile>(static_cast<int>(state.range(0)), EDGE, true);
        const auto start = Clock::now();
        pile->step(STEPS, DEFAULT_STEP_SECONDS);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["steps"] = STEPS;
}

// Largest coordinate difference between the two piles after STEPS steps.
double compare(int count) {
    std::vector<double> library;
    {
        UniversPile pile(count);
        (void)pile.univers.step(STEPS);
        for (const auto& b : pile.scene.bodies) {
            const dReal* p = dBodyGetPosition(b->odeBody());
            library.insert(library.end(), p, p + 3);
        }
    }
    bench::BarePile bare(count, EDGE);
    bare.step(STEPS, DEFAULT_STEP_SECONDS);
    double worst = 0;
    for (std::size_t i = 0; i < bare.bodies().size(); ++i) {
        const dReal* p = dBodyGetPosition(bare.bodies()[i]);
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(p[k] - library[3 * i + k]));
    }
    return worst;
}

}  // namespace

BENCHMARK(BM_UniversPile)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePile)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultPile)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDefaultPile)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--compare") == 0) {
        std::printf("max_difference %g\n", compare(std::atoi(argv[2])));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
