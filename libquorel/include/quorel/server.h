// Serves a world's snapshots to viewers over TCP.
#pragma once

#include <quorel/export.h>
#include <quorel/server_options.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace quorel {

class World;
class Replay;
class StateSource;
struct ServingState;

// A TCP server of a world's snapshots: each viewer sends its view volume
// and gets back the elements in it. Not copyable; serves from construction
// to destruction.
class QUOREL_API Server {
  public:
    // Serves `world` as `options` say (its port and address, its bounds).
    // Each viewer is served by a thread of its own, which waits in its
    // socket's calls; one more thread takes new viewers and watches the
    // bounds. Returns at once; serving goes on in the background. When the
    // port cannot be bound, ok() is false and error() says why.
    explicit Server(World& world, const ServerOptions& options = ServerOptions());

    // Serves the frames `replay` publishes (its source()) as above.
    explicit Server(Replay& replay, const ServerOptions& options = ServerOptions());

    // Serves the states published by `source` (World::source(),
    // Replay::source()) as above, holding it while serving. Until the first
    // state is published (or when source is null), viewers get empty
    // replies.
    explicit Server(std::shared_ptr<StateSource> source, const ServerOptions& options = ServerOptions());

    // Stops serving; closes every socket and joins every thread.
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Every method below may be called from any thread at any time while the
    // server serves (the figures are atomics the serving threads update; a
    // setter takes effect for what the serving threads do next). None blocks
    // on the network.

    // Whether the server listens, that is whether its port could be bound;
    // error() says why not (the address, the port and the system's reason).
    bool ok() const;
    const std::string& error() const;

    // The port listened on (the one chosen when 0 was asked), 0 when not
    // listening.
    unsigned short port() const;

    // Number of viewers connected now.
    int viewers() const;

    // Number of replies sent whole since the server was made. A reply counts
    // once its last byte is handed to the socket, which may be a moment
    // after its viewer has read it.
    std::uint64_t replies() const;

    // Bytes of replies (counts and records alike) handed to the viewers'
    // sockets since the server was made.
    std::uint64_t bytesSent() const;

    // Replies sent whole per second, and bytes sent per second, over the
    // last whole second (the serving loop makes the figures once a second
    // from the counts above); 0 during the first second and when not
    // listening.
    double repliesPerSecond() const;
    double bytesPerSecond() const;

    // Changes the number of viewers served at the same time; connected
    // viewers stay.
    void setMaxViewers(int maxViewers);

    // Changes the time a viewer may take to send a complete request
    // (milliseconds::max(): no bound). Applies to connected viewers too.
    void setRequestTimeout(std::chrono::milliseconds timeout);

    // Changes the time a reply may make no progress, that is go without its
    // peer taking any of it (milliseconds::max(): no bound).
    void setReplyProgressTimeout(std::chrono::milliseconds timeout);

    // Changes the time a new connection may take to send its first complete
    // request (milliseconds::max(): no bound).
    void setFirstRequestTimeout(std::chrono::milliseconds timeout);

    // Changes the number of viewers one address may hold (0: no limit of its
    // own); connected viewers stay.
    void setMaxViewersPerAddress(int maxViewers);

  private:
    friend struct ServerAccess;  // the library's own hooks into the serving state
    std::shared_ptr<ServingState> state_;
    std::string error_;  // why the server does not serve
};

}  // namespace quorel
