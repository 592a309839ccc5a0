// quorel-relay's settings and its command line.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"
#include "serving_options.h"
#include "settings.h"

struct RelayCommandLine {
    quorel::nats::CommandLine nats;  // servers from the first operand
    std::string name;                // the second operand
    std::uint16_t port = 1500;
    std::string bind = "0.0.0.0";
    unsigned char debug = 0;
    std::string recordFile;  // empty: no recording
    cli::WebCommandLine web;
};

// The program and its table of options, storing into `options`.
cli::Program relayProgram(RelayCommandLine& options);

// Reads the operands (nats://HOST:PORT[,...] and NAME) into `options`;
// false with `reason` when one is not valid.
bool readRelayOperands(const std::vector<std::string>& operands, RelayCommandLine& options,
                       std::string& reason);
