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
#include "snapshot/snapshot.h"

struct ServingState;

class ViewerConnection {
  public:
    using Clock = std::chrono::steady_clock;

    // Takes ownership of the connected, non-blocking socket fd.
    ViewerConnection(int fd, std::string peer, Clock::time_point now);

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
    bool onWritable(ServingState& state, Clock::time_point now);

    // Whether a reply is waiting for the socket to take more.
    bool sending() const { return sending_; }

    // When the viewer is to be dropped unless it makes progress: a complete
    // request while reading, any progress of the reply while sending.
    Clock::time_point deadline(const ServingState& state) const;

    int fd() const { return fd_; }
    const std::string& peer() const { return peer_; }
    const char* dropReason() const { return dropReason_; }

  private:
    bool readRequest(bool* complete);
    bool answer(ServingState& state, Clock::time_point now);
    bool sendPending(ServingState& state, Clock::time_point now);
    // Marks n more bytes of the reply as sent.
    void consume(std::size_t n);
    bool drop(const char* reason);

    int fd_;
    std::string peer_;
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
    Clock::time_point since_;
    const char* dropReason_ = "";
};
