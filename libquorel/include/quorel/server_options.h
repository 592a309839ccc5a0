// Settings of a Server that are fixed before it serves.
#pragma once

#include <chrono>
#include <string>

namespace quorel {

// Default TCP port: the one the viewer connects to when given none.
constexpr unsigned short DEFAULT_PORT = 1500;

// Default number of viewers served at the same time.
constexpr int DEFAULT_MAX_VIEWERS = 256;

// Default time a viewer may take to send a complete request.
constexpr std::chrono::milliseconds DEFAULT_REQUEST_TIMEOUT{30000};

// Default time a reply may make no progress before its viewer is dropped.
constexpr std::chrono::milliseconds DEFAULT_REPLY_PROGRESS_TIMEOUT{10000};

// Default time a new connection may take to send its first complete request.
constexpr std::chrono::milliseconds DEFAULT_FIRST_REQUEST_TIMEOUT{5000};

// Default number of viewers one IPv4 address may hold at the same time: 0,
// no limit of its own (maxViewers still holds).
constexpr int DEFAULT_MAX_VIEWERS_PER_ADDRESS = 0;

// What a Server is given at construction.
struct ServerOptions {
    // TCP port to listen on; 0 takes a free port (see Server::port()).
    unsigned short port = DEFAULT_PORT;
    // IPv4 address to listen on, dotted; "0.0.0.0" is every interface. The
    // server has no authentication: the default is this machine only.
    std::string bindAddress = "127.0.0.1";
    // Viewers served at the same time. A connection beyond them takes the
    // place of the viewer that has gone longest without a complete request,
    // when that one has sent none yet or none for firstRequestTimeout, and no
    // reply is being sent to it; otherwise the connection is closed at once.
    int maxViewers = DEFAULT_MAX_VIEWERS;
    // A viewer that sends no complete request for this long is dropped.
    std::chrono::milliseconds requestTimeout = DEFAULT_REQUEST_TIMEOUT;
    // A viewer whose reply makes no progress for this long is dropped.
    std::chrono::milliseconds replyProgressTimeout = DEFAULT_REPLY_PROGRESS_TIMEOUT;
    // A new connection that sends no complete request for this long is
    // dropped (requestTimeout holds from its first request on, and also
    // before it when shorter). For the three bounds,
    // std::chrono::milliseconds::max() means no bound.
    std::chrono::milliseconds firstRequestTimeout = DEFAULT_FIRST_REQUEST_TIMEOUT;
    // Viewers one IPv4 address may hold at the same time; a connection beyond
    // it is closed at once. 0 or less: no limit of its own.
    int maxViewersPerAddress = DEFAULT_MAX_VIEWERS_PER_ADDRESS;
};

}  // namespace quorel
