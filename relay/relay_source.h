// The states a publisher (quorel::Publisher) sends on NATS, rebuilt: a
// StateSource that Server, WebServer and Recorder serve and record as they
// do a world's.
#pragma once

#include <quorel/state_source.h>
#include <quorel/status.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "settings.h"

namespace quorel {

struct RelayOptions {
    nats::CommandLine nats;  // the servers and how to authenticate
    std::string name;        // the scene's name on NATS (quorel.NAME.*)
    // Without a message from the publisher for this long, the source is
    // lost (the publisher sends a keyframe at least every second).
    std::chrono::milliseconds lostAfter{3000};
    // How long a keyframe request waits for its answer, and the time
    // between two requests while a gap is not mended.
    std::chrono::milliseconds requestTimeout{500};
    // Called, on the relay's threads, when the source is lost (true) and
    // when it is back (false). Must return quickly and never call stop().
    std::function<void(bool lost)> onSourceChange;
};

struct RelayStatistics {
    std::uint64_t frames = 0;                         // changes applied
    std::uint64_t keyframes = 0;                      // keyframes applied (from the stream or requested)
    std::uint64_t gaps = 0;                           // changes that did not follow the state held
    std::uint64_t keyframeRequests = 0;               // requests sent
    std::uint64_t refused = 0;                        // messages or bodies that could not be read
    std::uint64_t sequence = 0;                       // number of the state served
    bool started = false;                             // a state has been rebuilt
    bool sourceLost = false;                          // no publisher heard lately, or NATS gone
    std::chrono::system_clock::time_point lostSince;  // when it was lost
};

class Relay {
  public:
    // Connects to NATS (retried in the background when no server answers
    // yet), subscribes to the frames and asks for a keyframe. Null, with
    // `status` saying why, when the options are refused.
    static std::unique_ptr<Relay> start(const RelayOptions& options, Status& status);
    // Stops, as stop() does.
    ~Relay();

    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // What is served: the last complete state rebuilt, never one mixing
    // two steps; empty until the first keyframe. While the source is lost
    // its condition() is "lost since TIME"; once the relay is stopped it
    // says nothing more.
    std::shared_ptr<StateSource> source() const;

    RelayStatistics statistics() const;

    // Ends the connection and the relay's thread within about a second; the
    // source keeps its last state. Idempotent.
    void stop();

    struct Impl;

  private:
    Relay() = default;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorel
