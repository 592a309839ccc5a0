// Option entries that every serving program shares, built once: the TCP
// listener (--port, --bind), the trace level (--debug), the browser
// endpoint (--web ...), and the version line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace cli {

// "NAME VERSION", the line --version prints.
std::string versionLine(const std::string& program);

// --port P: the TCP port viewers connect to (0 picks a free one).
Option portOption(std::uint16_t& port);

// --bind ADDR: the IPv4 address the viewers' listener is bound to.
Option bindOption(std::string& bind);

// --debug D: the library's trace level.
Option debugOption(unsigned char& debug);

// Default update rate of the browser endpoint, in updates per second, and
// its default number of clients.
constexpr double DEFAULT_WEB_RATE = 30.0;
constexpr std::uint64_t DEFAULT_WEB_MAX_CLIENTS = 128;

// The browser endpoint's settings as the command line gives them.
struct WebCommandLine {
    bool enabled = false;  // --web given
    std::uint16_t port = 0;
    std::string bind = "127.0.0.1";
    double rate = DEFAULT_WEB_RATE;
    std::uint64_t maxClients = DEFAULT_WEB_MAX_CLIENTS;
    std::vector<std::string> allowedOrigins;
    bool control = false;
    bool paused = false;
};

// --web PORT, --web-bind ADDR, --web-rate HZ, --web-max-clients N,
// --web-allow-origin ORIGIN (repeatable), --control and --paused.
std::vector<Option> webOptions(WebCommandLine& web);

}  // namespace cli
