/*
 * Builds the replay program's command-line table, whose handlers each check one argument and write
 * it into the caller's settings. A handler returns whether it took the argument and leaves a
 * reason when it did not. The handlers keep a reference to the settings, which must therefore
 * outlive the returned program.
 */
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
        {"--speed", "S", "simulated seconds a wall second, from 0.001 to 1000 (default 1)",
         [&o](const char* text, std::string& reason) {
             double v = 0;
             const bool read = cli::readReal(text, 0, MAX_REPLAY_SPEED, v, reason) && v >= MIN_REPLAY_SPEED;
             // Set after the read, so it replaces whatever readReal() said: the 0.001 floor is
             // tested outside that call, and 0.0005 needs this wording too.
             reason = "not a number from 0.001 to 1000";
             if (read) o.speed = v;
             return read;
         }},
        {"--loop", nullptr,
         "start again from --from (or the beginning) at the end (default: hold the last frame)",
         [&o](const char*, std::string&) { return o.loop = true; }},
        {"--from", "T", "start at simulated second T (default: the first frame)",
         [&o](const char* text, std::string& reason) {
             double v = 0;
             // The -1 is only a looser floor for the call; v >= 0 decides, so 0 is taken and -0.5
             // refused.
             const bool read = cli::readReal(text, -1, 1e12, v, reason) && v >= 0;
             reason = "not a number from 0 to 1e+12";
             if (read) o.from = v;
             return read;
         }},
        {"--max-chunk", "BYTES",
         "refuse a file with a chunk of more than BYTES uncompressed, in bytes, K, M or G (default 64M)",
         [&o](const char* text, std::string& reason) {
             std::uint64_t v = 0;
             if (!cli::readBytes(text, v, reason)) return false;
             reason = "not a size from 1K to 4G";
             // Both ends are accepted: 1024 and 4294967296 pass, 1023 does not. The ull matters,
             // since 4 << 30 does not fit a 32-bit int.
             if (v < 1024 || v > (4ull << 30)) return false;
             o.maxChunkBytes = v;
             return true;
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
