// Opening a TCP connection to the server: IPv4 resolution and a connect
// bounded in time.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client/resolver.h"

// Resolves host (a dotted IPv4 address or a host name) with getaddrinfo,
// IPv4 only, and stores its first address and port (host order in, network
// order stored) in out. Returns false when the name does not resolve.
bool resolveServer(const char* host, std::uint16_t port, sockaddr_in* out);

// True when host is a dotted IPv4 address, stored in out with port; such a
// host needs no lookup.
bool parseDottedAddress(const char* host, std::uint16_t port, sockaddr_in* out);

// One lookup run by a thread of its own, so that whoever waits for it can
// give up at once (the lookup itself may wait on an unreachable name server
// for many seconds). The lookup thread shares ownership of this state and
// ends on its own once the resolver returns, whether or not anyone still
// waits.
class PendingLookup {
  public:
    // Starts resolve(host, port) in a new thread. Returns null when no thread
    // can be made.
    static std::shared_ptr<PendingLookup> start(const Resolver& resolve, const char* host,
                                                std::uint16_t port);

    // Waits until the lookup has finished or abandon() was called. Returns
    // true with *out filled when the name resolved, false otherwise.
    bool wait(sockaddr_in* out);

    // Makes wait() return false at once, now and later.
    void abandon();

  private:
    PendingLookup() = default;
    static void* run(void* arg);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    bool resolved_ = false;
    bool abandoned_ = false;
    sockaddr_in address_{};
    Resolver resolve_;
    std::string host_;
    std::uint16_t port_ = 0;
};

// How the viewer's socket notices a server host that has vanished (cut off
// from the network, or gone without closing): TCP keepalive probes once the
// connection has been quiet for KEEPALIVE_IDLE, then every KEEPALIVE_INTERVAL,
// and a connection whose sent data or probes go unacknowledged for
// USER_TIMEOUT fails. A server that is alive but sends nothing still
// acknowledges the probes and keeps its connection.
constexpr int KEEPALIVE_IDLE_SECONDS = 10;
constexpr int KEEPALIVE_INTERVAL_SECONDS = 2;
constexpr int KEEPALIVE_PROBES = 5;
constexpr unsigned USER_TIMEOUT_MILLISECONDS = 20000;

// Creates a blocking TCP socket with the dead-host detection above, or
// returns -1.
int createStreamSocket();

// Connects fd to addr, giving up after timeout. fd is blocking again when
// this returns. Returns false on refusal, failure, time-out, or when fd is
// shut down by another thread while the connection is pending.
bool connectWithin(int fd, const sockaddr_in& addr, std::chrono::milliseconds timeout);
