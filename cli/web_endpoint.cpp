/*
 * Creates the optional browser endpoint beside a TCP server. Both startWeb overloads go through
 * one template, which converts the command line into ServeurWebOptions, builds the server and
 * reports whether it listens.
 */
#include "web_endpoint.h"

#include "startup.h"

namespace cli {

namespace {

template <class Source>
bool start(const std::string& program, const WebCommandLine& web, Source& source, const Serveur& tcp,
           std::unique_ptr<ServeurWeb>& out) {
    // An endpoint that was not asked for counts as success, and out is left as it was.
    if (!web.enabled) return true;
    out = std::make_unique<ServeurWeb>(source, web.port, serveurWebOptions(web, tcp));
    return announceListening({program, "web port", web.bind, web.port}, out->listening(), out->port());
}

}  // namespace

ServeurWebOptions serveurWebOptions(const WebCommandLine& web, const Serveur& tcp) {
    ServeurWebOptions o;
    o.bindAddress = web.bind;
    o.rate = web.rate;
    // The cast loses nothing for values read by --web-max-clients, which admits 1 to 100000.
    o.maxClients = static_cast<int>(web.maxClients);
    o.allowedOrigins = web.allowedOrigins;
    o.control = web.control;
    // Stores only the address, so tcp has to outlive every use of it through these options.
    o.viewersOf = &tcp;
    return o;
}

bool startWeb(const std::string& program, const WebCommandLine& web, Univers& univers, const Serveur& tcp,
              std::unique_ptr<ServeurWeb>& out) {
    return start(program, web, univers, tcp, out);
}

bool startWeb(const std::string& program, const WebCommandLine& web, Replay& replay, const Serveur& tcp,
              std::unique_ptr<ServeurWeb>& out) {
    return start(program, web, replay, tcp, out);
}

}  // namespace cli
