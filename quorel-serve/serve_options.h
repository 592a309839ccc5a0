// quorel-serve's settings and its command line.
#pragma once

#include <cstdint>
#include <string>

#include "load.h"
#include "options.h"
#include "serving_options.h"
#ifdef QUOREL_PUBLISH
#include "publish_options.h"
#endif

// Port served by default, the demo server's.
constexpr std::uint16_t DEFAULT_SERVE_PORT = 1500;

// The smallest --record-max-bytes taken, in bytes.
constexpr std::uint64_t MIN_RECORD_BYTES = 64 << 10;

struct ServeOptions {
    std::string file;
    std::uint16_t port = DEFAULT_SERVE_PORT;
    std::string bind = "0.0.0.0";
    unsigned char debug = 0;
    bool rateGiven = false;
    double rate = 1.0;
    std::uint64_t maxBytes = scene::DEFAULT_MAX_FILE_BYTES;
    std::uint64_t maxMemory = 0;       // 0: half of the machine's memory
    std::string packagePath;           // folders searched for package:// meshes, colon-separated
    bool drawCollisions = false;       // --draw collisions
    bool fixedBase = false;            // --fixed-base
    bool holdJoints = false;           // --hold-joints
    std::string recordFile;            // empty: no recording
    std::uint64_t recordMaxBytes = 0;  // 0: no bound
    double recordMaxSeconds = 0;       // simulated seconds; 0: no bound
    cli::WebCommandLine web;
#ifdef QUOREL_PUBLISH
    PublishCommandLine publish;
#endif
};

// The program and its table of options, storing into `options`: a new
// setting is one more row.
cli::Program serveProgram(ServeOptions& options);
