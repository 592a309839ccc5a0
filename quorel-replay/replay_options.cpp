#include "replay_options.h"

#ifndef QUOREL_VERSION
#define QUOREL_VERSION "0.2.0"
#endif

cli::Program replayProgram(ReplayOptionsLine& o) {
    cli::Program p;
    p.name = "quorel-replay";
    p.operands = "FILE.mcap";
    p.minOperands = p.maxOperands = 1;
    p.version = "quorel-replay " QUOREL_VERSION;
    p.summary = "Serves the recording FILE.mcap to viewers as the live simulation was served.";
    p.options = {
        {"--port", "P", "TCP port to serve on (default 1500; 0 picks a free one and prints \"port N\")",
         [&o](const char* text, std::string& reason) {
             std::uint64_t v;
             if (!cli::readWhole(text, 0, 65535, v, reason)) return false;
             o.port = static_cast<std::uint16_t>(v);
             return true;
         }},
        {"--bind", "ADDR", "IPv4 address to listen on (default 0.0.0.0, every interface)",
         [&o](const char* text, std::string& reason) { return cli::readIpv4(text, o.bind, reason); }},
        {"--speed", "S", "simulated seconds a wall second (default 1)",
         [&o](const char* text, std::string& reason) {
             return cli::readReal(text, 0, 1e6, o.speed, reason);
         }},
        {"--loop", nullptr, "start again from the beginning at the end (default: hold the last frame)",
         [&o](const char*, std::string&) { return o.loop = true; }},
        {"--from", "T", "start at simulated second T (default: the first frame)",
         [&o](const char* text, std::string& reason) {
             double v = 0;
             const bool read = cli::readReal(text, -1, 1e12, v, reason) && v >= 0;
             reason = "not a number from 0 to 1e+12";
             if (read) o.from = v;
             return read;
         }},
        {"--debug", "D", "the library's trace level, 0 to 255 (default 0)",
         [&o](const char* text, std::string& reason) {
             std::uint64_t v;
             if (!cli::readWhole(text, 0, 255, v, reason)) return false;
             o.debug = static_cast<unsigned char>(v);
             return true;
         }},
        {"--info", nullptr, "print what the recording holds and exit",
         [&o](const char*, std::string&) { return o.info = true; }},
    };
    return p;
}
