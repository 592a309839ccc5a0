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
// recording the replies as they are would take). In the same run, from the
// same snapshots, it also prints "v1 B1 v2 B2": the files the frames of
// version 1 and of the version written make alone (no other channel; as
// the recorder writes them, same chunks, same zstd level), and
// "poses P poses_chunked C": zstd (the recorder's level) of the stream of
// every body's position and quaternion as doubles (56 bytes a body) at
// every step, compressed whole and in the recorder's chunk size.
#include <benchmark/benchmark.h>
#include <mcap/writer.h>
#include <quorel/quorel.h>
#include <quorel/records.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "record/frame_codec.h"
#include "scenes.h"
#include "sim/states.h"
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

std::size_t zstdSize(const std::uint8_t* data, std::size_t size, int level) {
    std::vector<std::uint8_t> out(ZSTD_compressBound(size));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data, size, level);
    return ZSTD_isError(n) ? 0 : n;
}

// Appends every body's position and quaternion (7 doubles) to `out`.
void appendPoses(const Snapshot& s, std::vector<std::uint8_t>& out) {
    for (const auto& chunk : s.bodies) {
        for (std::size_t i = 0; i < chunk->count(); ++i) {
            const std::size_t at = out.size();
            out.resize(at + 56);
            std::memcpy(out.data() + at, chunk->records.data() + i * ELEMENT_WIRE_SIZE, 24);
            for (int k = 0; k < 4; ++k)
                wire::putDouble(out.data() + at + 24 + 8 * k,
                                chunk->sources.empty() ? 0.0 : chunk->sources[i * BODY_SOURCE_DOUBLES + k]);
        }
    }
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
    const std::string oldPath = path + ".v1", nowPath = path + ".frames";
    const RecorderOptions options;
    const mcap::WriterOptions writerOptions;
    double raw = 0;
    std::uint64_t frames = 0;
    std::vector<std::uint8_t> poses, frame;
    {
        Recorder recorder(univers, path, options);
        // The frames of version 1, as the recorder wrote them.
        mcap::Writer old, now;
        old.open(oldPath, writerOptions);
        now.open(nowPath, writerOptions);
        const std::uint16_t channel = old.addChannel(0, recording::FRAMES_TOPIC, recording::FRAMES_ENCODING,
                                                     {{recording::FRAMES_VERSION_KEY, "1"}});
        const std::uint16_t nowChannel =
            now.addChannel(0, recording::FRAMES_TOPIC, recording::FRAMES_ENCODING,
                           {{recording::FRAMES_VERSION_KEY, std::to_string(recording::FRAMES_VERSION)}});
        std::shared_ptr<const Snapshot> last;
        double lastKeyframe = 0;
        const int steps = static_cast<int>(seconds / univers.timeStep() + 0.5);
        for (int i = 0; i <= steps; ++i) {
            if (i > 0) (void)univers.step(1);
            const auto s = snapshotOf(univers);
            raw += static_cast<double>((s->planeCount() + s->bodyCount + s->jointCount) * ELEMENT_WIRE_SIZE);
            const bool keyframe = !last || s->time - lastKeyframe >= options.keyframeSeconds - 1e-9;
            if (keyframe) lastKeyframe = s->time;
            recording::encodeFrame(keyframe ? nullptr : last.get(), *s, frame, 1);
            const auto t = static_cast<std::uint64_t>(s->time * 1e9 + 0.5);
            old.write(channel, static_cast<std::uint32_t>(i), t, t, frame.data(), frame.size());
            recording::encodeFrame(keyframe ? nullptr : last.get(), *s, frame);
            now.write(nowChannel, static_cast<std::uint32_t>(i), t, t, frame.data(), frame.size());
            last = s;
            appendPoses(*s, poses);
            while (recorder.status().frames < static_cast<std::uint64_t>(i + 1)) usleep(100);
        }
        (void)recorder.stop();
        old.close();
        now.close();
        frames = recorder.status().frames;
    }
    struct stat st {};
    stat(path.c_str(), &st);
    std::remove(path.c_str());
    struct stat oldSt {};
    stat(oldPath.c_str(), &oldSt);
    std::remove(oldPath.c_str());
    struct stat nowSt {};
    stat(nowPath.c_str(), &nowSt);
    std::remove(nowPath.c_str());
    const std::size_t whole = zstdSize(poses.data(), poses.size(), writerOptions.zstdLevel);
    std::size_t chunked = 0;
    for (std::size_t at = 0; at < poses.size(); at += writerOptions.chunkBytes)
        chunked +=
            zstdSize(poses.data() + at, std::min<std::size_t>(writerOptions.chunkBytes, poses.size() - at),
                     writerOptions.zstdLevel);
    std::printf("bytes %lld seconds %g raw %.0f frames %llu v1 %lld v2 %lld poses %zu poses_chunked %zu\n",
                static_cast<long long>(st.st_size), seconds, raw, static_cast<unsigned long long>(frames),
                static_cast<long long>(oldSt.st_size), static_cast<long long>(nowSt.st_size), whole, chunked);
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
