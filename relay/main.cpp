// quorel-relay: serves to viewers the states a quorel-serve or
// quorel-replay publishes on NATS (--publish), rebuilt from the stream,
// through the same serving code as they do; many relays on many machines
// serve one simulation.
//
// Exit statuses: 0 after SIGINT or SIGTERM, 1 when the port (or the web
// port) cannot be listened on, 2 for bad usage or NATS settings that do not
// read.
#include <quorel/quorel.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "relay_options.h"
#include "relay_source.h"
#include "startup.h"
#include "web_endpoint.h"

using namespace quorel;

namespace {

constexpr int LISTEN_FAILED_STATUS = 1;
constexpr int BAD_SETTINGS_STATUS = 2;

// "source lost at 2027-01-03T02:10:00Z" or "source back", on standard error.
void sayChange(bool lost) {
    if (!lost) {
        std::fprintf(stderr, "quorel-relay: source back\n");
        return;
    }
    char when[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::fprintf(stderr, "quorel-relay: source lost at %s; the last state is served\n", when);
}

}  // namespace

int main(int argc, char** argv) {
    // SIGINT and SIGTERM are waited for by the main thread; blocked before
    // any thread starts, so that no other thread takes them.
    const sigset_t stopSignals = cli::blockStopSignals();

    RelayCommandLine options;
    const cli::Program program = relayProgram(options);
    cli::Parsed parsed = cli::parse(program, argc, argv);
    if (parsed.outcome == cli::Parsed::RUN && !readRelayOperands(parsed.operands, options, parsed.reason))
        parsed.outcome = cli::Parsed::USAGE_ERROR;
    if (parsed.outcome != cli::Parsed::RUN) return cli::finish(program, parsed);
    setLogHandler(options.debug);
    nats::fromEnvironment(options.nats);

    RelayOptions relaying;
    relaying.nats = options.nats;
    relaying.name = options.name;
    relaying.onSourceChange = sayChange;
    Status status;
    std::unique_ptr<Relay> relay = Relay::start(relaying, status);
    if (!relay) {
        std::fprintf(stderr, "quorel-relay: %s\n", status.message().c_str());
        return BAD_SETTINGS_STATUS;
    }

    ServerOptions serving;
    serving.bindAddress = options.bind;
    serving.port = options.port;
    Server serveur(relay->source(), serving);
    if (!cli::announceListening({"quorel-relay", "port", options.bind, options.port}, serveur.ok(),
                                serveur.port()))
        return LISTEN_FAILED_STATUS;
    std::unique_ptr<WebServer> web;
    if (!cli::startWeb("quorel-relay", options.web, relay->source(), serveur, web))
        return LISTEN_FAILED_STATUS;
    std::unique_ptr<Recorder> recorder;
    if (!options.recordFile.empty()) {
        RecorderOptions o;
        o.program = "quorel-relay";
        recorder = std::make_unique<Recorder>(relay->source(), options.recordFile, o);
        if (!recorder->ok()) {
            std::fprintf(stderr, "quorel-relay: %s\n", recorder->error().c_str());
            return BAD_SETTINGS_STATUS;
        }
    }
    cli::waitForStop(stopSignals);
    web.reset();
    relay->stop();
    if (recorder) (void)recorder->stop();
    return 0;
}
