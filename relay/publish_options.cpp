/*
 * Adds publishing to a program's command line and starts it once the options are read. The option
 * handlers fill a PublishCommandLine, which startPublishing() later turns into a running
 * publisher. When no name was given, one is derived from the file served.
 */
#include "publish_options.h"

#include <cstdio>
#include <utility>

#include "subjects.h"

std::vector<cli::Option> publishOptions(PublishCommandLine& p) {
    std::vector<cli::Option> out = {
        {"--publish", "URLS", "publish the states on NATS (nats://HOST:PORT, several separated by commas)",
         [&p](const char* text, std::string& reason) {
             // A list that does not read leaves enabled false, and startPublishing() then does
             // nothing.
             p.enabled = quorel::nats::readServers(text, p.nats.servers, reason);
             return p.enabled;
         }},
        {"--name", "NAME", "the name published under, quorel.NAME.* (default: the file's stem)",
         [&p](const char* text, std::string& reason) {
             reason = "not a name (letters, digits, '_' and '-', at most 200)";
             if (!text || !quorel::nats::validName(text)) return false;
             p.name = text;
             return true;
         }},
    };
    for (cli::Option& n : quorel::nats::options(p.nats)) out.push_back(std::move(n));
    return out;
}

std::string nameFromFile(const std::string& path) {
    std::string stem =
        path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const std::size_t dot = stem.find('.');
    // Cuts at the first dot, not the last: "/w/arm.v2.sdf" gives "arm". A leading dot is kept, so
    // ".arm.sdf" becomes "_arm_sdf" below.
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    if (stem.size() > 200) stem.resize(200);
    // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores.
    for (char& c : stem) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '-';
        if (!fits) c = '_';
    }
    return stem.empty() ? "scene" : stem;
}

std::unique_ptr<quorel::Publisher> startPublishing(const std::string& program, PublishCommandLine& p,
                                                   std::shared_ptr<quorel::StateSource> source,
                                                   const std::string& file, bool& ok) {
    ok = true;
    // Null with ok true means publishing was not asked for; null with ok false means it failed,
    // which callers must tell apart.
    if (!p.enabled) return nullptr;
    quorel::nats::fromEnvironment(p.nats);
    quorel::PublisherOptions o;
    o.nats = p.nats;
    o.name = p.name.empty() ? nameFromFile(file) : p.name;
    auto publisher = std::make_unique<quorel::Publisher>(std::move(source), o);
    if (!publisher->ok()) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), publisher->error().c_str());
        ok = false;
        return nullptr;
    }
    return publisher;
}
