/*
 * Describes the serving program's command line as a table of options, each with a handler that
 * validates its text and stores the result in the caller's ServeOptions. A handler returning false
 * refuses the argument, with the explanation in its reason parameter. The web rows, and the
 * publishing rows where built in, are appended from their own tables. All handlers refer to the
 * caller's object, so it has to live as long as the program description does.
 */
#include "serve_options.h"

#include <utility>

cli::Program serveProgram(ServeOptions& o) {
    cli::Program p;
    p.name = "quorel-serve";
    p.operands = "FILE";
    p.minOperands = p.maxOperands = 1;
    // Needs p.name, so the name is assigned first.
    p.version = cli::versionLine(p.name);
    p.summary = "Simulates the SDF world or URDF robot in FILE and serves it to viewers.";
    p.options = {
        cli::portOption(o.port),
        cli::bindOption(o.bind),
        cli::debugOption(o.debug),
        {"--rate", "R", "real-time factor to aim at (default: the file's, else 1)",
         [&o](const char* text, std::string& reason) {
             // rateGiven is what makes Served::replace() apply the rate. Without the option the
             // 1.0 held in rate is not applied, and the file's own factor stands.
             o.rateGiven = cli::readReal(text, 0, 1e6, o.rate, reason);
             return o.rateGiven;
         }},
        {"--max-size", "BYTES", "largest file loaded, in bytes, K, M or G (default 64M)",
         [&o](const char* text, std::string& reason) { return cli::readBytes(text, o.maxBytes, reason); }},
        {"--max-memory", "BYTES",
         "refuse a file whose parsing would take more memory, in bytes, K, M or G (default: half the "
         "machine's)",
         [&o](const char* text, std::string& reason) {
             // When the text does not read, the reason stays as readBytes() left it; the one below
             // is for sizes under the floor.
             if (!cli::readBytes(text, o.maxMemory, reason)) return false;
             reason = "not a size of at least 1M";
             // The floor is 1048576 bytes. It also keeps an explicit 0 from being taken, which in
             // maxMemory stands for half of the machine's memory.
             return o.maxMemory >= (1u << 20);
         }},
        {"--package-path", "DIR[:DIR...]",
         "folders searched for package:// meshes, before those of ROS_PACKAGE_PATH",
         [&o](const char* text, std::string& reason) {
             reason = "not a list of folders";
             // Only an empty list is refused here; whether the folders exist is not looked at.
             if (!text || !*text) return false;
             o.packagePath = text;
             return true;
         }},
        {"--draw", "collisions|visuals",
         "what is drawn of each link: its collision geometry, or its visuals (the default)",
         [&o](const char* text, std::string& reason) {
             reason = "neither collisions nor visuals";
             if (!text) return false;
             const std::string t = text;
             // The match is exact, so "Visuals" is refused.
             if (t != "collisions" && t != "visuals") return false;
             // Assigned for both words, so a later "visuals" undoes an earlier "collisions".
             o.drawCollisions = t == "collisions";
             return true;
         }},
        {"--fixed-base", nullptr, "fix each moving model's canonical link (a URDF robot's root) to the world",
         [&o](const char*, std::string&) { return o.fixedBase = true; }},
        {"--hold-joints", nullptr,
         "hold every revolute, continuous and prismatic joint at its initial position, within its effort "
         "limit",
         [&o](const char*, std::string&) { return o.holdJoints = true; }},
        {"--record", "FILE.mcap", "record what is simulated into FILE.mcap (MCAP; quorel-replay replays it)",
         [&o](const char* text, std::string& reason) {
             reason = "not a file name";
             // An empty recordFile means no recording to main(), so an empty name is refused here
             // instead of silently turning recording off.
             if (!text || !*text) return false;
             o.recordFile = text;
             return true;
         }},
        {"--record-max-bytes", "BYTES",
         "stop recording before the file passes this size, in bytes, K, M or G, at least 64K (default: no "
         "bound)",
         [&o](const char* text, std::string& reason) {
             std::uint64_t v = 0;
             if (!cli::readBytes(text, v, reason)) return false;
             // Below this the channels, the metadata and the summary leave
             // room for no frame.
             reason = "less than the smallest useful bound, 64K";
             // 65536 is accepted and 65535 refused. The size is read into a local, so a refused
             // one never reaches the settings.
             if (v < MIN_RECORD_BYTES) return false;
             o.recordMaxBytes = v;
             return true;
         }},
        {"--record-max-seconds", "S", "stop recording after S simulated seconds (default: no bound)",
         [&o](const char* text, std::string& reason) {
             return cli::readReal(text, 0, 1e12, o.recordMaxSeconds, reason);
         }},
    };
    // Moved out one by one, as the list exists only for this loop.
    for (cli::Option& web : cli::webOptions(o.web)) p.options.push_back(std::move(web));
#ifdef QUOREL_PUBLISH
    for (cli::Option& publish : publishOptions(o.publish)) p.options.push_back(std::move(publish));
#endif
    return p;
}
