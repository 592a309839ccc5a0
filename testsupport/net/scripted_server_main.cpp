// scripted-server PORT R G B [ADDRESS]: serves, on 127.0.0.1:PORT (0 for any)
// or ADDRESS:PORT, one box of edge 3 at the origin in colour (R, G, B) as the
// reply to every request. Prints "port N" once listening, then serves until
// killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "replies.h"
#include "scripted_server.h"

using namespace quorel;

// Serves until killed; ends with status 1 when the port cannot be had.
int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s PORT R G B [ADDRESS]\n", argv[0]);
        return 2;
    }
    auto server = testsupport::ScriptedServer::start(static_cast<std::uint16_t>(std::atoi(argv[1])),
                                                     argc == 6 ? argv[5] : "127.0.0.1");
    if (!server) return 1;
    auto byte = [&](int i) { return static_cast<std::uint8_t>(std::atoi(argv[i])); };
    testsupport::ScriptedServer::Reply reply;
    reply.bytes = testsupport::replyBytes({testsupport::centreBox(byte(2), byte(3), byte(4))});
    server->setDefaultReply(reply);
    std::printf("port %u\n", static_cast<unsigned>(server->port()));
    std::fflush(stdout);
    for (;;) pause();
}
