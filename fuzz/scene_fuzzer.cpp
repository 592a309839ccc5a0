// The scene loader on any file: the input is written to a file of a
// private folder and loaded (so that what it includes is looked for there
// and beside it, as for any world); a file that loads is built on a
// universe and stepped. A file that does not load must say why.
#include <quorel/quorel.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "build.h"
#include "load.h"

using namespace quorel;

namespace {

// Small enough that libsdformat's time on the larger inputs stays short.
constexpr std::uint64_t MAX_BYTES = 64 * 1024;

const std::string& worldPath() {
    static const std::string path = [] {
        char folder[] = "/tmp/quorel-fuzz-scene-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        return std::string(folder) + "/world.sdf";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = worldPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    scene::LoadOptions options;
    options.maxBytes = MAX_BYTES;
    const scene::LoadResult loaded = scene::loadScene(path, options);
    if (!loaded.ok) {
        if (loaded.error.message.empty()) __builtin_trap();
        return 0;
    }
    World univers(0, 0, 0);
    std::string error;
    const auto built = scene::build(loaded.scene, univers, error);
    if (!built) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (!univers.step(3).ok()) __builtin_trap();  // a built world, stopped, steps
    return 0;
}
