// Opening a TCP connection to the server: IPv4 resolution and a connect
// bounded in time.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>

// Resolves host (a dotted IPv4 address or a host name) with getaddrinfo,
// IPv4 only, and stores its first address and port (host order in, network
// order stored) in out. Returns false when the name does not resolve.
bool resolveServer(const char* host, std::uint16_t port, sockaddr_in* out);

// Creates a blocking TCP socket, or returns -1.
int createStreamSocket();

// Connects fd to addr, giving up after timeout. fd is blocking again when
// this returns. Returns false on refusal, failure, time-out, or when fd is
// shut down by another thread while the connection is pending.
bool connectWithin(int fd, const sockaddr_in& addr, std::chrono::milliseconds timeout);
