// Building one reply in-process (cull and gather) for 100,000 resting boxes,
// against one memcpy of the bytes that reply holds.
//
// BM_BuildReply/view:0 and :1: buildReply() (cull, then gather the records
// into one buffer) for a camera that sees the whole grid and one that sees
// about a tenth of it. BM_GatherReply: gatherReply(), cull and gather as runs
// of records inside the snapshot, which is what the server sends from.
// BM_Memcpy/view:0 and :1: one memcpy of as many bytes as those replies hold,
// into a destination already allocated and touched (as buildReply's is).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "cull/reply.h"
#include "scenes.h"
#include "snapshot/published.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

constexpr int BOXES = 100000;
constexpr float GRID_SPAN = 16.0f;

// The grid of bench_server: 317 columns across 16 units.
struct Grid {
    testsupport::Scene scene;  // destroyed after the universe has detached it
    World univers{0.0, 0.0, -9.81};
    std::shared_ptr<const Snapshot> snapshot;

    Grid() {
        int columns = 1;
        while (columns * columns < BOXES) ++columns;
        const float pitch = GRID_SPAN / static_cast<float>(columns - 1);
        scene = testsupport::buildBoxGrid(univers, BOXES, 0.6f * pitch, pitch);
        snapshot = snapshotOf(univers);
    }
};

const Grid& grid() {
    static const Grid* g = new Grid;  // lives until the process ends
    return *g;
}

frustum_s requestFor(int view) {
    return view == 0 ? testsupport::cameraRequest(0, 0, 19) : testsupport::cameraRequest(0, 0, 5);
}

void BM_BuildReply(benchmark::State& state) {
    const Grid& g = grid();
    const frustum_s request = requestFor(static_cast<int>(state.range(0)));
    CullMemory memory;
    std::vector<std::uint8_t> out;
    buildReply(*g.snapshot, request, memory, out);
    for (auto _ : state) {
        memory.forget();  // a whole cull each time, as for a camera that moved
        buildReply(*g.snapshot, request, memory, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes_per_reply"] = static_cast<double>(out.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_GatherReply(benchmark::State& state) {
    const Grid& g = grid();
    const frustum_s request = requestFor(static_cast<int>(state.range(0)));
    CullMemory memory;
    ReplyPieces pieces;
    gatherReply(*g.snapshot, request, memory, pieces);
    for (auto _ : state) {
        memory.forget();
        gatherReply(*g.snapshot, request, memory, pieces);
        benchmark::DoNotOptimize(pieces.pieces.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes_per_reply"] = static_cast<double>(pieces.bytes + COUNT_WIRE_SIZE);
    state.counters["pieces"] = static_cast<double>(pieces.pieces.size());
}

void BM_Memcpy(benchmark::State& state) {
    const Grid& g = grid();
    CullMemory memory;
    std::vector<std::uint8_t> reply;
    buildReply(*g.snapshot, requestFor(static_cast<int>(state.range(0))), memory, reply);
    const std::vector<std::uint8_t> source = allRecords(*g.snapshot);
    std::vector<std::uint8_t> destination(reply.size());
    const std::size_t n = reply.size();
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), n);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes_per_reply"] = static_cast<double>(n);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

}  // namespace

BENCHMARK(BM_BuildReply)->ArgName("view")->Arg(0)->Arg(1);
BENCHMARK(BM_GatherReply)->ArgName("view")->Arg(0)->Arg(1);
BENCHMARK(BM_Memcpy)->ArgName("view")->Arg(0)->Arg(1);
BENCHMARK_MAIN();
