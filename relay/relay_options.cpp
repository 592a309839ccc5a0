/*
 * Describes quorel-relay's command line and checks its two operands. The table's handlers write
 * into the RelayCommandLine given to relayProgram, so that object must outlive the returned
 * Program.
 */
#include "relay_options.h"

#include <utility>

#include "subjects.h"

cli::Program relayProgram(RelayCommandLine& o) {
    cli::Program p;
    p.name = "quorel-relay";
    p.operands = "nats://HOST:PORT[,nats://...] NAME";
    p.minOperands = p.maxOperands = 2;
    p.version = cli::versionLine(p.name);
    p.summary = "Serves to viewers the scene NAME that a quorel-serve or quorel-replay publishes on NATS.";
    p.options = {
        cli::portOption(o.port),
        cli::bindOption(o.bind),
        cli::debugOption(o.debug),
        {"--record", "FILE.mcap", "record what is relayed into FILE.mcap (MCAP; quorel-replay replays it)",
         [&o](const char* text, std::string& reason) {
             // The reason is written before the test, so it is set on success too; the returned
             // value alone tells whether the name was taken.
             reason = "not a file name";
             if (!text || !*text) return false;
             o.recordFile = text;
             return true;
         }},
    };
    for (cli::Option& n : quorel::nats::options(o.nats)) p.options.push_back(std::move(n));
    for (cli::Option& web : cli::webOptions(o.web)) p.options.push_back(std::move(web));
    return p;
}

bool readRelayOperands(const std::vector<std::string>& operands, RelayCommandLine& o, std::string& reason) {
    std::string why;
    // Both operands are indexed without a size check: the caller must hold exactly two, as the
    // program's minOperands and maxOperands ask.
    if (!quorel::nats::readServers(operands[0].c_str(), o.nats.servers, why)) {
        reason = operands[0] + ": " + why;
        return false;
    }
    if (!quorel::nats::validName(operands[1])) {
        reason = operands[1] + ": not a name (letters, digits, '_' and '-', at most 200)";
        return false;
    }
    o.name = operands[1];
    return true;
}
