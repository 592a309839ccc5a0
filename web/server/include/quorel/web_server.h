// Serves a world's snapshots to browsers and to robotics viewers over
// WebSocket (the Foxglove WebSocket protocol), and the browser page over
// HTTP, on one port. Linked as quorel::quorel_web (libquorel_web).
#pragma once

#include <quorel/export.h>
#include <quorel/state_source.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorel {

class World;
class Replay;
class Server;
class StateSource;

// Default port of the web endpoint, the one Foxglove-protocol viewers try
// first.
constexpr unsigned short DEFAULT_WEB_PORT = 8765;

// Default scene updates a second sent to each client.
constexpr double DEFAULT_WEB_RATE = 30.0;

// Default number of WebSocket clients served at the same time.
constexpr int DEFAULT_WEB_MAX_CLIENTS = 128;

// Default bound on the bytes waiting to be sent to one client.
constexpr std::size_t DEFAULT_WEB_MAX_QUEUED_BYTES = std::size_t{8} << 20;

// Default time a connection may take to complete its WebSocket handshake
// (or to send its next HTTP request).
constexpr std::chrono::milliseconds DEFAULT_WEB_HANDSHAKE_TIMEOUT{5000};

// Default time a client may take none of what is sent to it.
constexpr std::chrono::milliseconds DEFAULT_WEB_WRITE_PROGRESS_TIMEOUT{5000};

// What a WebServer is given at construction besides its source.
struct WebServerOptions {
    // TCP port of the page and the WebSocket; 0 takes a free port.
    unsigned short port = DEFAULT_WEB_PORT;
    // IPv4 address to listen on, dotted. The endpoint has no
    // authentication: the default is this machine only.
    std::string bindAddress = "127.0.0.1";
    // Scene updates a second, above 0.
    double rate = DEFAULT_WEB_RATE;
    // WebSocket clients served at the same time; a handshake beyond them is
    // refused (HTTP 503). Connections that have not completed a handshake
    // are bounded by the same number.
    int maxClients = DEFAULT_WEB_MAX_CLIENTS;
    // Page origins ("http://host:port") whose pages may open a WebSocket
    // besides the endpoint's own page.
    std::vector<std::string> allowedOrigins;
    // Whether clients may pause, resume and step the simulation (a client
    // channel on topic /control); otherwise such requests are refused.
    bool control = false;
    // Bound on the bytes waiting to be sent to one client: scene updates
    // that would pass it are dropped, and the client gets the whole scene
    // once it has taken what was waiting.
    std::size_t maxQueuedBytes = DEFAULT_WEB_MAX_QUEUED_BYTES;
    // Time from a connection (or from its last HTTP response) to a
    // completed WebSocket handshake; a client that only listens afterwards
    // is never dropped for being idle.
    std::chrono::milliseconds handshakeTimeout = DEFAULT_WEB_HANDSHAKE_TIMEOUT;
    // A client that takes nothing of what is sent to it for this long is
    // closed.
    std::chrono::milliseconds writeProgressTimeout = DEFAULT_WEB_WRITE_PROGRESS_TIMEOUT;
    // The TCP server whose viewers the statistics channel counts, or null.
    // It must outlive the WebServer.
    const Server* viewersOf = nullptr;
};

// The web endpoint: HTTP GET of the page's files, and WebSocket clients
// subscribing to the channels /scene (foxglove.SceneUpdate in JSON: the
// whole scene first, then what changes, `rate` times a second) and
// /statistics (steps, simulated time, real-time factor, viewers, clients,
// paused, control). One thread of its own serves every client; it reads
// published snapshots and never touches the simulation, whose thread never
// waits for a client. Not copyable; serves from construction to destruction.
class QUOREL_API WebServer {
  public:
    // Serves the snapshots of `world` (its source()) on options.port (0
    // takes a free port). Control commands call world.pause(), resume() and
    // stepOnce() from a thread of the server's own. Returns at once. When
    // the port cannot be bound, ok() is false and error() says why.
    explicit WebServer(World& world, const WebServerOptions& options = WebServerOptions());

    // Serves the frames `replay` publishes, as above. Control stops the
    // playing thread (pause), starts it again (resume) and, while stopped,
    // advances one frame (step); the replay counts as paused while it is
    // not playing. The replay must outlive the server.
    explicit WebServer(Replay& replay, const WebServerOptions& options = WebServerOptions());

    // Serves the states `source` publishes (World::source(),
    // Replay::source()), holding it while serving; control commands call
    // its pause(), resume() and stepOnce() from a thread of the server's
    // own, and do nothing once its world or replay is gone. A null source
    // is not served: ok() is false.
    explicit WebServer(std::shared_ptr<StateSource> source,
                       const WebServerOptions& options = WebServerOptions());

    // Stops serving; closes every connection and joins every thread.
    ~WebServer();

    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // The methods below may be called from any thread while the server
    // serves; none blocks on the network.

    // Whether the server listens, that is whether its port could be bound.
    bool ok() const;
    const std::string& error() const;

    // The port listened on (the one chosen when 0 was asked), 0 when not
    // listening.
    unsigned short port() const;

    // Number of WebSocket clients connected now (handshake completed).
    int clients() const;

    // Scene updates dropped, over every client, because a client had not
    // taken the ones before (each such client got the whole scene later).
    std::uint64_t droppedUpdates() const;

    // The implementation, on Boost.Beast, inside libquorel_web.
    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorel
