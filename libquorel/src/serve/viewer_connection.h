// One viewer's connection: reads its requests and sends its replies without
// ever blocking. Owned by one serving thread.
#pragma once

#include <quorel/records.h>
#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cull/reply.h"
#include "serve/serving_statistics.h"
#include "snapshot/snapshot.h"

struct ServingState;

class ViewerConnection {
  public:
    using Clock = std::chrono::steady_clock;

    // Takes ownership of the connected, non-blocking socket fd, whose peer is
    // `peer` ("a.b.c.d:port") at `address` (IPv4, network order).
    ViewerConnection(int fd, std::string peer, std::uint32_t address, ServingCounters& counters,
                     Clock::time_point now);

    // Closes the socket.
    ~ViewerConnection();

    ViewerConnection(const ViewerConnection&) = delete;
    ViewerConnection& operator=(const ViewerConnection&) = delete;

    // Reads what it can of one request and answers it once complete.
    // Returns false when the viewer is to be dropped; dropReason() then
    // tells why.
    bool onReadable(ServingState& state, Clock::time_point now);

    // Continues the pending reply. Returns false when the viewer is to be
    // dropped.
    bool onWritable(Clock::time_point now);

    // Whether a reply is waiting for the socket to take more.
    bool sending() const { return sending_; }

    // When the viewer is to be dropped unless it makes progress: a complete
    // request while reading (the first one within the first-request bound
    // too), any progress of the reply while sending.
    Clock::time_point deadline(const ServingState& state) const;

    // Whether a new connection may take this one's place when the server is
    // full: no reply is being sent to it, and it has sent no complete request
    // yet or none for the first-request bound.
    bool replaceable(const ServingState& state, Clock::time_point now) const;

    // When it last sent a complete request, or connected if it sent none.
    Clock::time_point lastRequest() const { return lastRequest_; }

    // Whether it has sent a complete request.
    bool requested() const { return requested_; }

    // For a viewer whose deadline has passed while a reply waits: whether the
    // peer has taken bytes of it (the socket's queue of bytes not yet
    // acknowledged shrank) since the last send or the last such check. When
    // it has, the reply's bound starts again from now. A large send buffer
    // can take longer than the bound to become writable again while the peer
    // reads steadily; what the peer takes is the progress that counts.
    bool peerTookMore(Clock::time_point now);

    int fd() const { return fd_; }
    std::uint32_t address() const { return address_; }
    const std::string& peer() const { return peer_; }
    const char* dropReason() const { return dropReason_; }

  private:
    bool readRequest(bool* complete);
    bool answer(ServingState& state, Clock::time_point now);
    bool sendPending(Clock::time_point now);
    // Marks n more bytes of the reply as sent.
    void consume(std::size_t n);
    bool drop(const char* reason);

    int fd_;
    std::string peer_;
    std::uint32_t address_;
    // Its serving thread's counters.
    ServingCounters& counters_;
    std::uint8_t request_[FRUSTUM_WIRE_SIZE];
    std::size_t received_ = 0;
    // The reply being sent: its count, then runs of records inside
    // replySnapshot_, held until the last byte has gone. unsent_ holds what is
    // left of it as iovecs, from `next_` on.
    std::shared_ptr<const Snapshot> replySnapshot_;
    ReplyPieces reply_;
    std::uint8_t count_[COUNT_WIRE_SIZE];
    std::vector<iovec> unsent_;
    std::size_t next_ = 0;
    std::vector<std::uint8_t> visible_;
    // The request and snapshot content reply_ was gathered for (0: none).
    std::uint8_t repliedRequest_[FRUSTUM_WIRE_SIZE] = {};
    std::uint64_t repliedContent_ = 0;
    bool sending_ = false;
    bool requested_ = false;
    Clock::time_point lastRequest_;
    // Bytes the socket held unacknowledged when the reply last waited.
    int unacknowledged_ = 0;
    Clock::time_point since_;
    const char* dropReason_ = "";
};
