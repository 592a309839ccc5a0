#include "serve_options.h"

#ifndef QUOREL_VERSION
#define QUOREL_VERSION "0.2.0"
#endif

cli::Program serveProgram(ServeOptions& o) {
    cli::Program p;
    p.name = "quorel-serve";
    p.operands = "FILE";
    p.minOperands = p.maxOperands = 1;
    p.version = "quorel-serve " QUOREL_VERSION;
    p.summary = "Simulates the SDF world or URDF robot in FILE and serves it to viewers.";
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
        {"--debug", "D", "the library's trace level, 0 to 255 (default 0)",
         [&o](const char* text, std::string& reason) {
             std::uint64_t v;
             if (!cli::readWhole(text, 0, 255, v, reason)) return false;
             o.debug = static_cast<unsigned char>(v);
             return true;
         }},
        {"--rate", "R", "real-time factor to aim at (default: the file's, else 1)",
         [&o](const char* text, std::string& reason) {
             o.rateGiven = cli::readReal(text, 0, 1e6, o.rate, reason);
             return o.rateGiven;
         }},
        {"--max-size", "BYTES", "largest file loaded, in bytes, K, M or G (default 64M)",
         [&o](const char* text, std::string& reason) { return cli::readBytes(text, o.maxBytes, reason); }},
        {"--record", "FILE.mcap", "record what is simulated into FILE.mcap (MCAP; quorel-replay replays it)",
         [&o](const char* text, std::string& reason) {
             reason = "not a file name";
             if (!text || !*text) return false;
             o.recordFile = text;
             return true;
         }},
        {"--record-max-bytes", "BYTES",
         "stop recording at this size, in bytes, K, M or G (default: no bound)",
         [&o](const char* text, std::string& reason) {
             return cli::readBytes(text, o.recordMaxBytes, reason);
         }},
        {"--record-max-seconds", "S", "stop recording after S simulated seconds (default: no bound)",
         [&o](const char* text, std::string& reason) {
             return cli::readReal(text, 0, 1e12, o.recordMaxSeconds, reason);
         }},
    };
    return p;
}
