#include "web_endpoint.h"

#include "startup.h"

using namespace quorel;

namespace cli {

namespace {

template <class Source>
bool start(const std::string& program, const WebCommandLine& web, Source& source, const Server& tcp,
           std::unique_ptr<WebServer>& out) {
    if (!web.enabled) return true;
    out = std::make_unique<WebServer>(source, webServerOptions(web, tcp));
    return announceListening({program, "web port", web.bind, web.port}, out->ok(), out->port());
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
    o.viewersOf = &tcp;
    return o;
}

bool startWeb(const std::string& program, const WebCommandLine& web, World& univers, const Server& tcp,
              std::unique_ptr<WebServer>& out) {
    return start(program, web, univers, tcp, out);
}

bool startWeb(const std::string& program, const WebCommandLine& web, Replay& replay, const Server& tcp,
              std::unique_ptr<WebServer>& out) {
    return start(program, web, replay, tcp, out);
}

bool startWeb(const std::string& program, const WebCommandLine& web, std::shared_ptr<StateSource> source,
              const Server& tcp, std::unique_ptr<WebServer>& out) {
    return start(program, web, source, tcp, out);
}

}  // namespace cli
