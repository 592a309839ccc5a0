// The browser endpoint of a serving program, made from its command line.
#pragma once

#include <quorel/web_server.h>

#include <memory>
#include <string>

#include "serving_options.h"

namespace quorel {
class Server;
class World;
class Replay;
class StateSource;
}  // namespace quorel

namespace cli {

// The endpoint's settings from the command line's, counting the viewers of
// `tcp` in its statistics.
quorel::WebServerOptions webServerOptions(const WebCommandLine& web, const quorel::Server& tcp);

// Makes the endpoint `web` asks for (nothing without --web), serving
// `univers` or `replay`, and says so as announceListening() does, with
// "web port N" (unless `quiet`: printWebPort() says it then). Returns false
// when it cannot listen, saying why.
bool startWeb(const std::string& program, const WebCommandLine& web, quorel::World& univers,
              const quorel::Server& tcp, std::unique_ptr<quorel::WebServer>& out, bool quiet = false);
bool startWeb(const std::string& program, const WebCommandLine& web, quorel::Replay& replay,
              const quorel::Server& tcp, std::unique_ptr<quorel::WebServer>& out, bool quiet = false);

// The "web port N" line of an endpoint started quietly, when it is due.
void printWebPort(const std::string& program, const WebCommandLine& web, const quorel::WebServer* endpoint);
bool startWeb(const std::string& program, const WebCommandLine& web,
              std::shared_ptr<quorel::StateSource> source, const quorel::Server& tcp,
              std::unique_ptr<quorel::WebServer>& out, bool quiet = false);

}  // namespace cli
