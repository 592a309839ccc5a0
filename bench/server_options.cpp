/*
 * Turns a command line into a BenchServerOptions and derives the grid's pitch and box edge from
 * it. Parsing starts from default values, reads the leading count, then passes over the options
 * one by one and stops with a message at the first that does not fit. The size functions let a
 * positive given value win over a derived one, and the edge depends on the pitch.
 */
#include "server_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

constexpr int MAX_COUNT = 10000000;
constexpr float DEFAULT_EDGE = 0.4f;
constexpr float EDGE_OF_PITCH = 0.6f;

// The whole text must be a number in range: "12x" and "" fail. errno is cleared first because
// strtol() sets it on overflow but never resets it.
bool readInt(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

// Refusing zero lets gridPitch() and boxEdge() take a value above 0 as given. Overflow yields
// infinity, which isfinite() rejects.
bool readPositive(const char* text, float* out) {
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v) || v <= 0) return false;
    *out = v;
    return true;
}

// Reads the option at argv[*i] (and its value), advancing *i past what it used.
bool readOption(int argc, const char* const* argv, int* i, BenchServerOptions* o) {
    const char* name = argv[*i];
    const char* value = *i + 1 < argc ? argv[*i + 1] : nullptr;
    int port = 0;
    if (std::strcmp(name, "--pile") == 0) return o->scene = BenchScene::Pile, true;
    if (std::strcmp(name, "--demo") == 0) return o->scene = BenchScene::Demo, true;
    if (std::strcmp(name, "--still") == 0) return o->still = true, true;
    if (std::strcmp(name, "--stats") == 0) return o->stats = true, true;
    if (value == nullptr) return false;
    // Steps onto the value; the caller's loop then steps past it.
    ++*i;
    if (std::strcmp(name, "--span") == 0) return readPositive(value, &o->span);
    if (std::strcmp(name, "--pitch") == 0) return readPositive(value, &o->pitch);
    if (std::strcmp(name, "--edge") == 0) return readPositive(value, &o->edge);
    if (std::strcmp(name, "--debug") == 0) return readInt(value, 0, 255, &o->debug);
    // The comma makes the result true even for port 0; a bad port falls through to false.
    if (std::strcmp(name, "--port") == 0 && readInt(value, 0, 65535, &port))
        return o->port = static_cast<unsigned short>(port), true;
    return false;
}

}  // namespace

bool parseBenchServerOptions(int argc, const char* const* argv, BenchServerOptions* options,
                             std::string* error) {
    *options = BenchServerOptions{};
    if (argc < 2 || !readInt(argv[1], 0, MAX_COUNT, &options->count)) {
        *error = "COUNT must be a whole number from 0 to 10000000";
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        // Kept before readOption() moves i, so the message names the option, not its value.
        const char* name = argv[i];
        if (!readOption(argc, argv, &i, options)) {
            *error = std::string("bad option or value: ") + name;
            return false;
        }
    }
    return true;
}

float gridPitch(const BenchServerOptions& options) {
    if (options.pitch > 0) return options.pitch;
    // Finds the smallest square that holds count boxes: 100000 gives 317 columns, and a span of 16
    // over 316 gaps gives about 0.0506. A single column has no gap, so the span itself is
    // returned.
    int columns = 1;
    while (columns * columns < options.count) ++columns;
    return columns > 1 ? options.span / static_cast<float>(columns - 1) : options.span;
}

float boxEdge(const BenchServerOptions& options) {
    if (options.edge > 0) return options.edge;
    // A pitch of 0.05 gives an edge of 0.03; from about 0.667 up, the 0.4 cap applies.
    return std::min(DEFAULT_EDGE, EDGE_OF_PITCH * gridPitch(options));
}

const char* benchServerUsage() {
    return "usage: bench_server COUNT [--pile | --demo] [--still] [--span S] [--pitch P] [--edge E]\n"
           "                    [--stats] [--debug D] [--port P]\n";
}

}  // namespace bench
