// Serves a universe's snapshots to viewers over TCP.
#pragma once

#include <quorel/serveur_options.h>

#include <chrono>
#include <cstdint>
#include <memory>

class Univers;
class SnapshotChannel;
struct ServingState;

// A TCP server of a universe's snapshots: each viewer sends its view volume
// and gets back the elements in it. Not copyable; serves from construction
// to destruction.
class Serveur {
  public:
    // Serves `univers` on TCP `port` (0 takes a free port) of every IPv4
    // interface. Each viewer is served by a thread of its own, which waits in
    // its socket's calls; one more thread takes new viewers and watches the
    // bounds. n is accepted for the calls written when it counted serving
    // threads, and changes nothing. Returns at once; serving goes on in the
    // background. When the port cannot be bound
    // the failure is traced at level 1 and listening() is false.
    Serveur(Univers& univers, unsigned short port, int n);

    // As above, with the settings of `options`.
    Serveur(Univers& univers, unsigned short port, int n, const ServeurOptions& options);

    // Serves the snapshots published on `source` (a universe's channel(), or
    // one fed by a replayed recording) as above. Until the first snapshot is
    // published, viewers get empty replies.
    Serveur(std::shared_ptr<SnapshotChannel> source, unsigned short port, int n,
            const ServeurOptions& options);

    // Stops serving; closes every socket and joins every thread.
    ~Serveur();

    Serveur(const Serveur&) = delete;
    Serveur& operator=(const Serveur&) = delete;

    // Every method below may be called from any thread at any time while the
    // server serves (the figures are atomics the serving threads update; a
    // setter takes effect for what the serving threads do next). None blocks
    // on the network.

    // Whether the server listens, that is whether its port could be bound.
    bool listening() const;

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
    std::shared_ptr<ServingState> state_;
};
