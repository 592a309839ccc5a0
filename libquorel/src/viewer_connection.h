// One viewer's connection: reads its requests and sends its replies without
// ever blocking. Owned by one serving thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "records.h"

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

    // Reads requests and answers each while the socket takes the reply at
    // once, a few at most. Returns false when the viewer is to be dropped;
    // dropReason() then tells why.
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
    bool drop(const char* reason);

    int fd_;
    std::string peer_;
    std::uint8_t request_[FRUSTUM_WIRE_SIZE];
    std::size_t received_ = 0;
    std::vector<std::uint8_t> reply_;
    std::vector<std::uint8_t> visible_;
    std::size_t sent_ = 0;
    bool sending_ = false;
    Clock::time_point since_;
    const char* dropReason_ = "";
};
