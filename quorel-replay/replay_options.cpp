#include "replay_options.h"

#include <utility>

cli::Program replayProgram(ReplayOptionsLine& o) {
    cli::Program p;
    p.name = "quorel-replay";
    p.operands = "FILE.mcap";
    p.minOperands = p.maxOperands = 1;
    p.version = cli::versionLine(p.name);
    p.summary = "Serves the recording FILE.mcap to viewers as the live simulation was served.";
    p.options = {
        cli::portOption(o.port),
        cli::bindOption(o.bind),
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
        cli::debugOption(o.debug),
        {"--info", nullptr, "print what the recording holds and exit",
         [&o](const char*, std::string&) { return o.info = true; }},
    };
    for (cli::Option& web : cli::webOptions(o.web)) p.options.push_back(std::move(web));
#ifdef QUOREL_PUBLISH
    for (cli::Option& publish : publishOptions(o.publish)) p.options.push_back(std::move(publish));
#endif
    return p;
}
