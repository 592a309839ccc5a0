// Publishing the states of a scene on NATS, so that relays (quorel-relay)
// serve them to viewers on other machines.
#pragma once

#include <quorel/export.h>
#include <quorel/state_source.h>
#include <quorel/status.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings.h"

namespace quorel {

struct PublisherOptions {
    // The NATS servers (nats://HOST:PORT), tried in turn, and how to
    // authenticate (files named, read when the publisher starts).
    nats::CommandLine nats;
    // The scene's name on NATS: the subjects are quorel.NAME.*. One subject
    // token (nats::validName()).
    std::string name;
    // Longest time between two keyframes on the frames subject.
    std::chrono::milliseconds keyframeInterval{1000};
    // Bound of the messages waiting for NATS: beyond it frames are dropped
    // and counted.
    std::size_t queueMessages = 64;
};

struct PublisherStatistics {
    std::uint64_t frames = 0;            // changes handed to NATS
    std::uint64_t keyframes = 0;         // keyframes handed to NATS on the frames subject
    std::uint64_t dropped = 0;           // messages not queued or refused by NATS (slow or gone): gaps
    std::uint64_t coalesced = 0;         // states replaced by a newer one before they were sent
    std::uint64_t keyframeRequests = 0;  // keyframe requests answered
    std::uint64_t sequence = 0;          // sequence number of the last message on the frames subject
    std::uint64_t bytes = 0;             // bytes handed to NATS, envelopes included
    bool connected = false;              // whether NATS is reached now
};

// Publishes every state of a source on quorel.NAME.frames, in the envelope
// of <nats/envelope.h> (codec version, sequence number, simulated time) and
// the recording's frame format: a keyframe first, then the changes since
// the state before, and a keyframe again at least every keyframeInterval
// (also while nothing changes, so that a relay started late catches up) and
// after any message NATS did not take. quorel.NAME.keyframe requests are
// answered with the keyframe of the last state sent, numbered as it was.
//
// The publishing thread (the simulation's, the replay's) only hands each
// state to the publisher's own thread; encoding and sending happen there,
// and when NATS is slow or gone states are dropped and counted, never
// waited for.
class QUOREL_API Publisher {
  public:
    // Connects to NATS (retried in the background when no server answers
    // yet) and starts publishing. On failure (bad options, a secret file
    // that does not read, a bad name) ok() is false and error() says why.
    Publisher(std::shared_ptr<StateSource> source, const PublisherOptions& options);
    // Stops, as stop() does.
    ~Publisher();

    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    bool ok() const;
    const std::string& error() const;

    // Stops observing the source and ends the connection, within about a
    // second. Idempotent.
    void stop();

    PublisherStatistics statistics() const;

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorel
