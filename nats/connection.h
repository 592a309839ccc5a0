// One connection to NATS (Debian's C client), owned by one object: its
// publishing thread, its subscriptions and the client's own threads all end
// in stop() (or the destructor), which returns within about a second.
//
// Publishing never blocks the caller: messages go into a bounded queue that
// a thread of the connection's own hands to NATS; when the queue is full (NATS
// slow or gone) a message is dropped and counted, and so is one that NATS
// refuses (disconnected with its reconnect buffer full, closed). Subscriber
// callbacks run on the client's delivery threads, never concurrently for one
// subscription. No exception of a callback or of the client escapes: a
// callback that throws has its message counted as lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "envelope.h"
#include "quorel/status.h"
#include "settings.h"

namespace quorel::nats {

struct ConnectionOptions {
    std::vector<std::string> servers;  // nats://HOST:PORT, several for a cluster
    Secrets secrets;                   // authentication and TLS (readSecrets)
    std::string name = "quorel";       // the client's name, as the server shows it
    std::chrono::milliseconds connectTimeout{2000};
    std::chrono::milliseconds reconnectWait{250};  // between two tries of one server
    int maxReconnect = -1;                         // tries before giving up; -1: never give up
    // Whether a first connection that fails goes on being tried in the
    // background (open() then succeeds; CONNECTED is reported later).
    bool retryFirstConnect = false;
    std::size_t queueMessages = 4096;     // bound of the publishing queue, in messages
    std::size_t queueBytes = 64u << 20;   // and in bytes
    int reconnectBufferBytes = 1u << 20;  // what the client keeps for the server while reconnecting
    std::chrono::milliseconds writeDeadline{500};
    // Whether each message is written to the socket at once, rather than
    // gathered by the client's flusher (which waits about a millisecond).
    bool sendAtOnce = true;  // a socket write longer than this is a lost connection
};

enum class State { CONNECTED, DISCONNECTED, RECONNECTED, CLOSED };

// "connected", "disconnected", "reconnected", "closed".
const char* stateName(State s);

struct StateChange {
    State state;
    std::chrono::system_clock::time_point at;  // when the client reported it
    std::string url;                           // the server now connected to, if any
};

struct Message {
    std::string subject;
    std::string reply;  // where an answer goes; empty when none is asked
    std::string data;
};

struct PublishStatistics {
    std::uint64_t sent = 0;          // messages (whole bodies) handed to NATS
    std::uint64_t bytesSent = 0;     // their bytes as handed over, envelopes included
    std::uint64_t dropped = 0;       // not queued: the queue was full, or the connection stopping
    std::uint64_t failed = 0;        // refused by NATS (disconnected and its buffer full, closed, too large)
    std::uint64_t lost = 0;          // received, but the callback threw
    std::uint64_t slowConsumer = 0;  // messages the client dropped before our callbacks (reported by it)
    std::size_t queued = 0;          // waiting in the queue now
};

class Connection {
  public:
    using StateHandler = std::function<void(const StateChange&)>;
    using MessageHandler = std::function<void(Message&&)>;

    // Connects to the first server that answers. `onState` is called on the
    // client's threads at each change of state (it must not call stop()).
    // Fails, with the client's reason and the servers tried, when no server
    // accepts the connection (unless retryFirstConnect), or when the options
    // are refused.
    static std::unique_ptr<Connection> open(const ConnectionOptions& options, Status& status,
                                            StateHandler onState = {});

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Ends the publishing thread (what is still queued is dropped and
    // counted; a socket write stalled meanwhile ends at the write deadline),
    // the subscriptions and the connection, waiting for the client's threads
    // until 0.9 s after the call. No callback starts once it returns; one
    // still running then (a callback longer than that) is left to finish,
    // its subscription's memory kept. Idempotent. Must not be called from a
    // callback, nor while another thread is in subscribe(), request() or
    // requestBody(); publish() and the readers below may overlap it.
    void stop();

    // Queues `data` for `subject`. Never blocks; false when dropped.
    bool publish(const std::string& subject, std::string data);

    // Queues `body` with envelope `e` for `subject`, sent as one message or,
    // larger than the server's maximum payload at the time it is sent, as
    // numbered pieces (split()). Never blocks; false when dropped.
    bool publishBody(const std::string& subject, const Envelope& e, std::string body);

    // Calls `handler` with every message on `subject` (wildcards allowed),
    // from the moment this returns, the server having confirmed the
    // subscription when connected.
    Status subscribe(const std::string& subject, MessageHandler handler);

    // Sends a request and waits up to `timeout` for its first answer.
    // Blocks the caller (not the publishing queue).
    Status request(const std::string& subject, const std::string& data, std::chrono::milliseconds timeout,
                   Message& reply);

    // Sends a request and rebuilds the body answered in envelope pieces,
    // waiting up to `timeout` in all. On success `into` holds the body.
    Status requestBody(const std::string& subject, const std::string& data, std::chrono::milliseconds timeout,
                       Reassembler& into);

    // Waits up to `timeout` until the queue is empty: every message handed
    // to NATS or counted as lost.
    Status waitForQueue(std::chrono::milliseconds timeout);

    // Waits up to `timeout` until the queue is empty and the server has
    // received what was handed to it.
    Status flush(std::chrono::milliseconds timeout);

    // The changes of state so far, the first one CONNECTED (or none yet
    // with retryFirstConnect); kept after stop(), the last one CLOSED.
    std::vector<StateChange> stateChanges() const;

    // The largest message the server takes (announced by it), in bytes.
    std::size_t maxPayload() const;

    bool connected() const;
    PublishStatistics statistics() const;

    struct Core;        // what the client's callbacks reach
    struct Subscriber;  // one subscription's handler

  private:
    Connection() = default;
    void publishLoop();
    bool enqueue(std::string subject, std::string data, const Envelope* e);

    struct Item {
        std::string subject;
        std::string data;
        bool framed = false;
        Envelope envelope;
    };

    Core* core_ = nullptr;  // freed by stop() once the client is done with it
    std::vector<Subscriber*> subscribers_;
    std::mutex subscribeMutex_;
    std::size_t queueMessages_ = 0;
    std::size_t queueBytes_ = 0;

    mutable std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Item> queue_;
    std::size_t bytesQueued_ = 0;
    bool sending_ = false;  // an item taken off the queue and not yet handed over
    bool stopping_ = false;
    PublishStatistics stats_;
    std::thread publisher_;
    mutable std::mutex stopMutex_;  // held by stop(), and by the readers of what it frees
    bool stopped_ = false;
    std::vector<StateChange> finalChanges_;  // once stopped
    std::uint64_t finalLost_ = 0;
    std::uint64_t finalSlowConsumer_ = 0;
};

}  // namespace quorel::nats
