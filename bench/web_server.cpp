// Web bench server: the page benchmark's world, N boxes on a square grid
// 20 m across and 30 m up, falling from rest under a gravity of 1 m/s² with
// nothing to land on, simulated by libquorel and served by its web endpoint
// (WebServer) on 127.0.0.1. The same grid as web/page/bench/grid.js, which
// the reference page draws from memory.
//
// Usage: bench_web_server N [RATE]   (RATE: scene updates a second, default 30)
// Prints "web port P" once it listens; ends cleanly on SIGTERM or SIGINT.
#include <quorel/quorel.h>
#include <quorel/web_server.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "startup.h"

using namespace quorel;

namespace {

constexpr double GRID_WIDTH = 20.0;
constexpr double GRID_HEIGHT = 30.0;
constexpr double GRAVITY = 1.0;
// The reference page's palette, as 0-255 components.
constexpr std::uint8_t GRID_PALETTE[4][3] = {{214, 39, 40}, {31, 119, 180}, {44, 160, 44}, {255, 127, 14}};

}  // namespace

int main(int argc, char** argv) {
    const long count = argc >= 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    const double rate = argc >= 3 ? std::strtod(argv[2], nullptr) : DEFAULT_WEB_RATE;
    if (argc < 2 || argc > 3 || count < 1 || count > 1000000 || !(rate > 0.0)) {
        std::fprintf(stderr, "usage: bench_web_server N [RATE]  (1 <= N <= 1000000, RATE > 0)\n");
        return 2;
    }
    const sigset_t ends = cli::blockStopSignals();
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    const double spacing = GRID_WIDTH / side;
    const float edge = static_cast<float>(spacing / 2);
    // The boxes outlive the universe's run: declared first, destroyed last.
    std::vector<std::unique_ptr<Box>> boxes;
    World univers(0.0, 0.0, -GRAVITY);
    for (long i = 0; i < count; ++i) {
        auto b = std::make_unique<Box>(univers, edge, edge, edge, 1.0f);
        const double x = (i % side) * spacing - GRID_WIDTH / 2 + spacing / 2;
        const double y = static_cast<double>(i / side) * spacing - GRID_WIDTH / 2 + spacing / 2;
        (void)b->setPosition(x, y, GRID_HEIGHT);
        const std::uint8_t* c = GRID_PALETTE[i % 4];
        b->setColor(c[0], c[1], c[2]);
        boxes.push_back(std::move(b));
    }
    (void)univers.start();
    int status = 0;
    {
        WebServerOptions options;
        options.rate = rate;
        options.port = 0;
        WebServer web(univers, options);
        if (cli::announceListening({"bench_web_server", "web port", "", 0, true}, web.ok(), web.port()))
            cli::waitForStop(ends);
        else
            status = 1;
    }
    univers.stop();
    return status;
}
