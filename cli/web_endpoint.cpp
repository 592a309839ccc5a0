/*
 * Turns the parsed --web settings into a running browser endpoint and reports whether it listens.
 * The startWeb() overloads differ only in their source and share one template, which builds the
 * options, constructs the server, then checks it before printing its port.
 */
#include "web_endpoint.h"

#include "startup.h"

using namespace quorel;

namespace cli {

namespace {

template <class Source>
bool start(const std::string& program, const WebCommandLine& web, Source& source, const Server& tcp,
           std::unique_ptr<WebServer>& out, bool quiet) {
    // Success without --web leaves `out` untouched, so callers must test the pointer, not the
    // result, before using an endpoint.
    if (!web.enabled) return true;
    out = std::make_unique<WebServer>(source, webServerOptions(web, tcp));
    const Listener listener{program, "web port", web.bind, web.port};
    // On failure `out` still holds the endpoint that could not listen.
    if (!checkListening(listener, out->ok(), out->error())) return false;
    // `always` stays false, so --web 0 prints the port obtained, while --web 8080 prints nothing.
    if (!quiet) printListening(listener, out->port());
    return true;
}

}  // namespace

WebServerOptions webServerOptions(const WebCommandLine& web, const Server& tcp) {
    WebServerOptions o;
    o.port = web.port;
    o.bindAddress = web.bind;
    o.rate = web.rate;
    o.maxClients = static_cast<int>(web.maxClients);
    o.allowedOrigins = web.allowedOrigins;
    o.control = web.control;
    // Stored as a pointer: `tcp` must outlive its use through these options.
    o.viewersOf = &tcp;
    return o;
}

bool startWeb(const std::string& program, const WebCommandLine& web, World& univers, const Server& tcp,
              std::unique_ptr<WebServer>& out, bool quiet) {
    return start(program, web, univers, tcp, out, quiet);
}

bool startWeb(const std::string& program, const WebCommandLine& web, Replay& replay, const Server& tcp,
              std::unique_ptr<WebServer>& out, bool quiet) {
    return start(program, web, replay, tcp, out, quiet);
}

void printWebPort(const std::string& program, const WebCommandLine& web, const WebServer* endpoint) {
    if (web.enabled && endpoint) printListening({program, "web port", web.bind, web.port}, endpoint->port());
}

bool startWeb(const std::string& program, const WebCommandLine& web, std::shared_ptr<StateSource> source,
              const Server& tcp, std::unique_ptr<WebServer>& out, bool quiet) {
    return start(program, web, source, tcp, out, quiet);
}

}  // namespace cli
