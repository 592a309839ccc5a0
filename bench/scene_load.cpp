// Loading a world file: libsdformat's own parse of it, the DOM then freed
// (the reference), and quorel-serve's whole load, parse included, and build
// of the scene on the library. Prints "seconds S" (and, for the load, its
// two parts) on one line.
//
// Usage: bench_scene_load parse FILE | load FILE | grid N FILE
//   grid writes the test grid world of N models (two shapes each) to FILE.
#include <quorel/quorel.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sdf/sdf.hh>
#include <string>

#include "build.h"
#include "load.h"
#include "worlds.h"

using namespace quorel;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int parseOnly(const char* file) {
    sdf::Console::Instance()->SetQuiet(true);
    // The DOM is freed within the time, as any program that reads the file
    // and goes on without it does (quorel-serve's load frees it too).
    const auto start = Clock::now();
    auto root = std::make_unique<sdf::Root>();
    const sdf::Errors errors = root->Load(file);
    const bool loaded = errors.empty() && root->WorldCount() > 0;
    root.reset();
    const double seconds = since(start);
    if (!loaded) {
        std::fprintf(stderr, "bench_scene_load: %s does not load\n", file);
        return 1;
    }
    std::printf("seconds %.6f\n", seconds);
    return 0;
}

int loadAndBuild(const char* file) {
    World univers(0, 0, 0);
    const auto start = Clock::now();
    const scene::LoadResult loaded = scene::loadScene(file);
    const double read = since(start);
    if (!loaded.ok) {
        std::fprintf(stderr, "bench_scene_load: %s\n", scene::describe(loaded.error).c_str());
        return 1;
    }
    std::string error;
    const auto built = scene::build(loaded.scene, univers, error);
    const double seconds = since(start);
    if (!built) {
        std::fprintf(stderr, "bench_scene_load: %s\n", error.c_str());
        return 1;
    }
    std::printf("seconds %.6f read %.6f build %.6f bodies %zu\n", seconds, read, seconds - read,
                built->bodies());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "parse" && argc == 3) return parseOnly(argv[2]);
    if (mode == "load" && argc == 3) return loadAndBuild(argv[2]);
    if (mode == "grid" && argc == 4) {
        std::ofstream(argv[3]) << testsupport::gridWorld(std::atoi(argv[2]));
        return 0;
    }
    std::fprintf(stderr, "usage: bench_scene_load parse FILE | load FILE | grid N FILE\n");
    return 2;
}
