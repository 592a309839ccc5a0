// One viewer's connection, served by a thread of its own that waits in the
// socket's own calls: it reads a request, culls, sends the reply, and again.
// The serving loop watches the connection's bounds from its thread and ends
// it by shutting the socket down, which wakes the call the viewer's thread
// waits in.
#pragma once

#include <quorel/records.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cull/reply.h"
#include "serve/mesh_provider.h"
#include "snapshot/snapshot.h"

namespace quorel {

struct ServingState;

class ViewerConnection {
  public:
    using Clock = std::chrono::steady_clock;

    // Takes ownership of the connected, blocking socket fd, whose peer is
    // `peer` ("a.b.c.d:port") at `address` (IPv4, network order).
    ViewerConnection(int fd, std::string peer, std::uint32_t address, Clock::time_point now);

    // Closes the socket; serve() must have returned.
    ~ViewerConnection();

    ViewerConnection(const ViewerConnection&) = delete;
    ViewerConnection& operator=(const ViewerConnection&) = delete;

    // Answers the viewer's requests until the connection ends: the peer
    // leaves, a call fails, or end() is called. Runs on the viewer's thread.
    void serve(ServingState& state);

    // Ends the connection for `reason` unless it has ended already, and shuts
    // the socket down so that the viewer's thread returns from serve().
    // Any thread.
    void end(const char* reason);

    // Why the connection ended (the first reason given); "" while it serves.
    const char* endReason() const { return reason_.load(); }

    // The calls below belong to the serving loop's thread.

    // When the viewer is to be dropped unless it makes progress: a complete
    // request while reading (the first one within the first-request bound
    // too), any progress of the reply while sending.
    Clock::time_point deadline(const ServingState& state) const;

    // Whether a new connection may take this one's place when the server is
    // full: no reply is being sent to it, and it has sent no complete request
    // yet or none for the first-request bound.
    bool replaceable(const ServingState& state, Clock::time_point now) const;

    // For a viewer whose deadline has passed while a reply waits: whether the
    // peer has taken bytes of it (the socket's queue of bytes not yet
    // acknowledged shrank) since the send began to wait or since the last
    // such check. When it has, the reply's bound starts again from now. A
    // large send buffer can take longer than the bound to take more while the
    // peer reads steadily; what the peer takes is the progress that counts.
    bool peerTookMore(Clock::time_point now);

    // When it last sent a complete request, or connected if it sent none.
    Clock::time_point lastRequest() const { return at(lastRequest_); }

    // Whether it has sent a complete request.
    bool requested() const { return requested_.load(std::memory_order_relaxed); }

    // Whether a reply is under way.
    bool sending() const { return sending_.load(std::memory_order_relaxed); }

    // Replies sent whole and bytes sent so far; any thread.
    std::uint64_t replies() const { return replies_.load(std::memory_order_relaxed); }
    std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

    int fd() const { return fd_; }
    std::uint32_t address() const { return address_; }
    const std::string& peer() const { return peer_; }

  private:
    using Stamp = std::atomic<Clock::rep>;
    static Clock::time_point at(const Stamp& s) { return Clock::time_point(Clock::duration(s.load())); }
    static void stamp(Stamp& s, Clock::time_point t) { s.store(t.time_since_epoch().count()); }

    // Reads requests until a view request is whole, taking the mesh
    // requests before it and sending their pieces while it waits.
    bool readRequest(ServingState& state);
    // Queues the mesh request in request_; false when the viewer has more
    // requests outstanding than the bound.
    bool takeMeshRequest(ServingState& state);
    // Encodes the next piece to send into piece_, if none is under way and a
    // request waits; false when a provider's piece breaks the bounds.
    bool preparePiece();
    // Sends what the socket takes of piece_ without waiting.
    bool sendPieceBytes();
    void answer(ServingState& state);
    bool sendReply();
    // Marks n more bytes of the reply as sent.
    void consume(std::size_t n);
    // Adds n to a figure only this connection's thread writes.
    static void add(std::atomic<std::uint64_t>& figure, std::uint64_t n) {
        figure.store(figure.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
    // Records `reason` as end() does, without shutting the socket down; the
    // viewer's thread calls it when its own call failed. Returns false.
    bool stop(const char* reason);

    const int fd_;
    const std::string peer_;
    const std::uint32_t address_;
    std::atomic<const char*> reason_{""};
    std::atomic<std::uint64_t> replies_{0};
    std::atomic<std::uint64_t> bytes_{0};

    // Shared with the serving loop, which reads them to watch the bounds.
    std::atomic<bool> sending_{false};
    std::atomic<bool> requested_{false};
    Stamp lastRequest_;
    // Since when the bound now running is counted: the connection, the last
    // complete request, or the last progress of the reply.
    Stamp since_;
    // Bytes the socket held unacknowledged when the reply last waited.
    std::atomic<int> unacknowledged_{0};

    // The viewer's thread's own.
    std::uint8_t request_[FRUSTUM_WIRE_SIZE];
    // The reply being sent: its count, then runs of records inside
    // replySnapshot_, held until the last byte has gone. unsent_ holds what is
    // left of it as iovecs, from `next_` on.
    std::shared_ptr<const Snapshot> replySnapshot_;
    ReplyPieces reply_;
    std::uint8_t count_[COUNT_WIRE_SIZE];
    std::vector<iovec> unsent_;
    std::size_t next_ = 0;
    CullMemory cullMemory_;
    // The request and snapshot content reply_ was gathered for (0: none).
    std::uint8_t repliedRequest_[FRUSTUM_WIRE_SIZE] = {};
    std::uint64_t repliedContent_ = 0;

    // Mesh requests asked and not yet answered in full, in the order asked;
    // the front one's pieces are sent from `next` on.
    struct MeshAnswer {
        std::uint64_t id = 0;
        std::shared_ptr<const ServedMesh> mesh;  // null: answered as unknown
        std::size_t next = 0;
    };
    std::deque<MeshAnswer> meshAnswers_;
    // The image of the piece being sent, and how much of it has gone; a
    // piece under way is finished before a reply begins.
    std::vector<std::uint8_t> piece_;
    std::size_t pieceSent_ = 0;
};

// `from` + ms, where a bound beyond what the clock can count means no bound.
ViewerConnection::Clock::time_point boundFrom(ViewerConnection::Clock::time_point from, std::int64_t ms);

}  // namespace quorel
