// --publish and its companions, for the programs that publish what they
// serve (quorel-serve, quorel-replay).
#pragma once

#include <quorel/publisher.h>

#include <memory>
#include <string>
#include <vector>

#include "options.h"
#include "settings.h"

struct PublishCommandLine {
    bool enabled = false;            // --publish given
    quorel::nats::CommandLine nats;  // its servers, and the --nats-* options
    std::string name;                // --name; empty: the file's stem
};

// --publish nats://HOST:PORT[,...], --name NAME and the --nats-* options.
std::vector<cli::Option> publishOptions(PublishCommandLine& publish);

// NAME from a file's path: its stem, every character a name cannot hold
// replaced by '_' ("scene" when nothing is left).
std::string nameFromFile(const std::string& path);

// The publisher the command line asks for (null without --publish: `ok`
// stays true); on failure `ok` is false and the reason is printed as
// "PROGRAM: REASON" on standard error.
std::unique_ptr<quorel::Publisher> startPublishing(const std::string& program, PublishCommandLine& publish,
                                                   std::shared_ptr<quorel::StateSource> source,
                                                   const std::string& file, bool& ok);
