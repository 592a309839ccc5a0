// Command line of the bench server: which scene to build and how to serve it.
#pragma once

#include <string>

namespace bench {

enum class BenchScene { Grid, Pile, Demo };

struct BenchServerOptions {
    BenchScene scene = BenchScene::Grid;
    int count = 0;            // boxes of the grid or the pile
    float span = 16.0f;       // width of the grid, centre to centre of its outer boxes
    float pitch = 0.0f;       // distance between neighbours; 0 derives it from span
    float edge = 0.0f;        // box edge; 0 derives it from the pitch
    bool still = false;       // serve the scene as built, without simulating it
    bool stats = false;       // print a statistics line once a second
    int debug = 0;            // the library's trace level
    unsigned short port = 0;  // 0 takes a free port
};

// Reads argv[1..argc-1]: COUNT then options (--pile, --demo, --still,
// --span S, --pitch P, --edge E, --stats, --debug D, --port P).
// Returns false and sets *error on anything it does not understand or on a
// value out of range; the options are then meaningless.
bool parseBenchServerOptions(int argc, const char* const* argv, BenchServerOptions* options,
                             std::string* error);

// The pitch actually used: the one given, or span / (columns - 1) for the
// square grid of options.count boxes.
float gridPitch(const BenchServerOptions& options);

// The edge actually used: the one given, or 0.4 capped at 0.6 of the pitch.
float boxEdge(const BenchServerOptions& options);

// The usage line.
const char* benchServerUsage();

}  // namespace bench
