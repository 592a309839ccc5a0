// The browser endpoint of a serving program, made from its command line.
#pragma once

#include <quorel/serveur_web.h>

#include <memory>
#include <string>

#include "serving_options.h"

class Serveur;
class Univers;
class Replay;

namespace cli {

// The endpoint's settings from the command line's, counting the viewers of
// `tcp` in its statistics.
ServeurWebOptions serveurWebOptions(const WebCommandLine& web, const Serveur& tcp);

// Makes the endpoint `web` asks for (nothing without --web), serving
// `univers` or `replay`, and says so as announceListening() does, with
// "web port N". Returns false when it cannot listen.
bool startWeb(const std::string& program, const WebCommandLine& web, Univers& univers, const Serveur& tcp,
              std::unique_ptr<ServeurWeb>& out);
bool startWeb(const std::string& program, const WebCommandLine& web, Replay& replay, const Serveur& tcp,
              std::unique_ptr<ServeurWeb>& out);

}  // namespace cli
