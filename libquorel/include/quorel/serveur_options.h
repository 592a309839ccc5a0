// Settings of a Serveur that are fixed before it serves.
#pragma once

#include <chrono>
#include <string>

// Default number of viewers served at the same time.
constexpr int DEFAULT_MAX_VIEWERS = 256;

// Default time a viewer may take to send a complete request.
constexpr std::chrono::milliseconds DEFAULT_REQUEST_TIMEOUT{30000};

// Default time a reply may make no progress before its viewer is dropped.
constexpr std::chrono::milliseconds DEFAULT_REPLY_PROGRESS_TIMEOUT{10000};

// What a Serveur is given at construction besides its port and threads.
struct ServeurOptions {
    // IPv4 address to listen on, dotted; "0.0.0.0" is every interface.
    std::string bindAddress = "0.0.0.0";
    // Viewers beyond this many are closed as soon as they connect.
    int maxViewers = DEFAULT_MAX_VIEWERS;
    // A viewer that sends no complete request for this long is dropped.
    std::chrono::milliseconds requestTimeout = DEFAULT_REQUEST_TIMEOUT;
    // A viewer whose reply makes no progress for this long is dropped.
    // For both bounds, std::chrono::milliseconds::max() means no bound.
    std::chrono::milliseconds replyProgressTimeout = DEFAULT_REPLY_PROGRESS_TIMEOUT;
};
