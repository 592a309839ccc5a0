// A scripted view server on 127.0.0.1 with an ephemeral port, for tests. One
// serving thread accepts one connection at a time, reads exact 96-byte
// requests, records them decoded and answers each with a scripted reply:
// whole or in pieces of a chosen size, cut off by closing the connection
// after a chosen number of bytes, or stalled (nothing sent, the connection
// held open) until released. Tests wait on what the server has seen
// (connections, requests) with deadlines.
//
// A mesh request (see quorel/mesh_records.h) is recorded apart from view
// requests and answered with the mesh answer served for its id, or with the
// answer for an unknown id; it takes no scripted reply.
#pragma once

#include <quorel/records.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace quorel;

namespace testsupport {

class ScriptedServer {
  public:
    // How one request is answered.
    struct Reply {
        std::vector<std::uint8_t> bytes;  // the reply, as it goes on the wire
        std::size_t pieceSize = 0;        // 0: one send; otherwise sends of at most this many bytes
        // When set, the connection is closed once min(closeAfter, bytes.size()) bytes are sent.
        std::size_t closeAfter = std::numeric_limits<std::size_t>::max();
        bool stall = false;  // send nothing until release(), then answer with the default reply
        // When set, the records of `bytes` (what follows its count) are sent
        // again and again after it, until the connection fails: an endless reply.
        bool endless = false;
    };

    // How the mesh requests for one id are answered.
    struct MeshAnswer {
        std::vector<std::uint8_t> bytes;  // the answer's pieces, as they go on the wire
        std::size_t pieceSize = 0;        // 0: one send; otherwise sends of at most this many bytes
        // When set, once min(stallAfter, bytes.size()) bytes are sent nothing
        // more goes until release() (the rest then follows) or
        // dropConnection() (the connection is closed).
        std::size_t stallAfter = std::numeric_limits<std::size_t>::max();
        // When set, the connection is closed once min(closeAfter, bytes.size()) bytes are sent.
        std::size_t closeAfter = std::numeric_limits<std::size_t>::max();
        // The stall or close above happens for the first request only; later
        // ones are answered whole.
        bool faultOnce = true;
    };

    // Listens on 127.0.0.1 on `port`, 0 for one chosen by the system. Null on
    // failure. Another IPv4 `address` is for tests that make network
    // namespaces of their own.
    static std::unique_ptr<ScriptedServer> start(std::uint16_t port = 0, const char* address = "127.0.0.1");

    // Stops serving, closes every socket and joins the serving thread.
    ~ScriptedServer();

    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }

    // The reply to every request that has no queued reply (at first, count 0).
    void setDefaultReply(Reply reply);
    // A reply for one coming request; queued replies are used in order.
    void queueReply(Reply reply);
    // Ends a stall: the stalled request is answered with the default reply.
    void release();
    // Closes the current connection at once (the listener stays open).
    void dropConnection();
    // The answer to mesh requests for id.
    void serveMesh(std::uint64_t id, MeshAnswer answer);
    // The ids of every mesh request received so far, in order.
    std::vector<std::uint64_t> meshRequests() const;
    // Waits until at least n mesh requests have been received.
    bool waitForMeshRequests(std::size_t n, std::chrono::milliseconds timeout) const;

    std::size_t requestCount() const;
    std::size_t connectionCount() const;
    // Every request received so far, in order.
    std::vector<frustum_s> requests() const;

    // Waits until at least n requests have been received.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits until at least n connections have been accepted.
    bool waitForConnections(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits until a request with index >= from satisfies match.
    bool waitForRequest(std::size_t from, const std::function<bool(const frustum_s&)>& match,
                        std::chrono::milliseconds timeout) const;
    // Waits until the serving thread is stalled on a request.
    bool waitForStall(std::chrono::milliseconds timeout) const;

  private:
    ScriptedServer() = default;
    void serve();
    bool acceptOne();
    bool readRequest(std::uint8_t bytes[FRUSTUM_WIRE_SIZE]);
    void answerMesh(std::uint64_t id);
    bool sendBytes(const std::uint8_t* data, std::size_t n, std::size_t pieceSize);
    Reply nextReply();
    void answer(const Reply& reply);
    void closeConnection();
    // Waits for fd to become readable or the wake pipe to fire.
    bool waitReadable(int fd);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int connection_ = -1;  // written by the serving thread under mutex_
    bool stopping_ = false;
    bool stalled_ = false;
    bool released_ = false;
    std::size_t connections_ = 0;
    std::vector<frustum_s> requests_;
    std::vector<std::uint64_t> meshRequests_;
    std::map<std::uint64_t, MeshAnswer> meshes_;
    bool dropAsked_ = false;  // dropConnection() called during a mesh stall
    Reply default_;
    std::deque<Reply> queue_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
std::uint16_t unusedPort();

}  // namespace testsupport
