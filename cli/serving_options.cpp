/*
 * Builds option entries whose callbacks write straight into the caller's variables. The callbacks
 * hold references to them, so the variables have to outlive the table that holds the entries.
 * Texts are checked mostly by the readers of options.cpp, which leave the target untouched on a
 * refusal, so a default set beforehand survives.
 */
#include "serving_options.h"

#ifndef QUOREL_VERSION
#define QUOREL_VERSION "0.2.0"
#endif

namespace cli {

std::string versionLine(const std::string& program) {
    // The space and the macro join as adjacent literals, so QUOREL_VERSION has to be defined as a
    // quoted string.
    return program + " " QUOREL_VERSION;
}

namespace {

// When given is not null, it is set once a valid port is stored. This tells an explicit port 0
// from a flag that was absent.
Option portEntry(const char* flag, const char* help, std::uint16_t& port, bool* given = nullptr) {
    return {flag, "P", help, [&port, given](const char* text, std::string& reason) {
                std::uint64_t v;
                if (!readWhole(text, 0, 65535, v, reason)) return false;
                port = static_cast<std::uint16_t>(v);
                if (given) *given = true;
                return true;
            }};
}

}  // namespace

Option portOption(std::uint16_t& port) {
    return portEntry("--port",
                     "TCP port to serve on (default 1500; 0 picks a free one and prints \"port N\")", port);
}

Option bindOption(std::string& bind) {
    return {"--bind", "ADDR", "IPv4 address to listen on (default 0.0.0.0, every interface)",
            [&bind](const char* text, std::string& reason) { return readIpv4(text, bind, reason); }};
}

Option debugOption(unsigned char& debug) {
    return {"--debug", "D", "the library's trace level, 0 to 255 (default 0)",
            [&debug](const char* text, std::string& reason) {
                std::uint64_t v;
                if (!readWhole(text, 0, 255, v, reason)) return false;
                debug = static_cast<unsigned char>(v);
                return true;
            }};
}

// Only --web sets enabled; the other entries store their values whether or not it is present.
std::vector<Option> webOptions(WebCommandLine& w) {
    Option web = portEntry(
        "--web",
        "serve browsers and Foxglove-protocol viewers on this port (0 picks one, printed \"web port N\")",
        w.port, &w.enabled);
    // portEntry names the value "P"; the usage and help texts show "PORT" for this entry.
    web.valueName = "PORT";
    return {
        web,
        {"--web-bind", "ADDR", "IPv4 address of the browser endpoint (default 127.0.0.1)",
         [&w](const char* text, std::string& reason) { return readIpv4(text, w.bind, reason); }},
        {"--web-rate", "HZ", "scene updates a second sent to browsers (default 30)",
         [&w](const char* text, std::string& reason) { return readReal(text, 0, 1000, w.rate, reason); }},
        {"--web-max-clients", "N", "browser clients served at the same time (default 128)",
         [&w](const char* text, std::string& reason) {
             return readWhole(text, 1, 100000, w.maxClients, reason);
         }},
        {"--web-allow-origin", "ORIGIN",
         "also accept WebSocket clients from this page origin (http://host:port); repeatable",
         [&w](const char* text, std::string& reason) {
             reason = "not an origin (scheme://host or scheme://host:port)";
             const std::string s = text ? text : "";
             const std::size_t scheme = s.find("://");
             if (scheme == std::string::npos || scheme == 0 || scheme + 3 == s.size() ||
                 s.find_first_of("/ \t", scheme + 3) != std::string::npos)
                 return false;
             // Appends rather than assigns, because each use of this repeatable option adds one
             // origin.
             w.allowedOrigins.push_back(s);
             return true;
         },
         true},
        {"--control", nullptr, "let browser clients pause, resume and step the simulation",
         [&w](const char*, std::string&) { return w.control = true; }},
        {"--paused", nullptr, "start with the simulation paused",
         [&w](const char*, std::string&) { return w.paused = true; }},
    };
}

}  // namespace cli
