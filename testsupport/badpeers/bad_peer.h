// Misbehaving viewers for fault-injection tests against a server on
// 127.0.0.1. Each peer runs in a thread of its own from construction until
// its destructor, which stops it, joins it and closes its socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace testsupport {

enum class BadBehaviour {
    Silent,           // connects and never sends
    PartialRequest,   // sends 50 of the 96 bytes of a request, then nothing
    RandomBytes,      // sends seeded random bytes as fast as it can, never reads
    NonFinitePlanes,  // requests with NaN and infinite planes, reads the replies
    ZeroPlanes,       // requests whose planes are all zero, reads the replies
    Flooder,          // sends valid requests without end and never reads
    SlowReader,       // one valid request, then reads one byte per read_interval
    HangUpMidReply,   // one valid request, reads a few bytes, resets the connection
    ConnectAndClose,  // connects and closes at once, again and again
    SteadyReader,     // small receive buffer; reads a little each read_interval, asks again after each reply
};

const char* behaviourName(BadBehaviour b);

class BadPeer {
  public:
    // Starts the behaviour against 127.0.0.1:port. seed drives random bytes.
    BadPeer(BadBehaviour behaviour, std::uint16_t port, std::uint32_t seed = 1, int readIntervalMs = 1000);
    ~BadPeer();

    BadPeer(const BadPeer&) = delete;
    BadPeer& operator=(const BadPeer&) = delete;

    // True once the peer's connection was refused, reset or closed by the server.
    bool droppedByServer() const { return dropped_.load(); }

    // Bytes of reply the peer has read.
    std::uint64_t bytesRead() const { return bytesRead_.load(); }

    // True once the peer has finished its first connect (successfully or not).
    bool connected() const { return connected_.load(); }

    // Replies the peer has read whole (steady reader only).
    std::uint64_t replies() const { return replies_.load(); }

  private:
    void run();
    void readSteadily(int fd, const std::uint8_t* request);
    bool sleepFor(int ms);  // false once asked to stop

    BadBehaviour behaviour_;
    std::uint16_t port_;
    std::uint32_t seed_;
    int readIntervalMs_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dropped_{false};
    std::atomic<bool> connected_{false};
    std::atomic<std::uint64_t> bytesRead_{0};
    std::atomic<std::uint64_t> replies_{0};
    std::atomic<int> fd_{-1};
    std::thread thread_;
};

}  // namespace testsupport
