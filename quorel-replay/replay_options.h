// quorel-replay's settings and its command line.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"
#include "serving_options.h"
#ifdef QUOREL_PUBLISH
#include "publish_options.h"
#endif

// Port served by default, the demo server's.
constexpr std::uint16_t DEFAULT_REPLAY_PORT = 1500;

// The speeds accepted: simulated seconds a wall second.
constexpr double MIN_REPLAY_SPEED = 0.001;
constexpr double MAX_REPLAY_SPEED = 1000;

struct ReplayOptionsLine {
    std::string file;
    std::uint16_t port = DEFAULT_REPLAY_PORT;
    std::string bind = "0.0.0.0";
    double speed = 1.0;
    bool loop = false;
    double from = 0.0;
    unsigned char debug = 0;
    bool info = false;
    std::uint64_t maxChunkBytes = 64ull << 20;
    cli::WebCommandLine web;
#ifdef QUOREL_PUBLISH
    PublishCommandLine publish;
#endif
};

// The program and its table of options, storing into `options`.
cli::Program replayProgram(ReplayOptionsLine& options);
