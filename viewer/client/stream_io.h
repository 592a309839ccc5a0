// Whole sends and buffered exact reads on a connected stream socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Sends all n bytes, across as many send calls as needed, without raising
// SIGPIPE. Returns false on an error; how much went out is then unknown.
bool sendAll(int fd, const void* data, std::size_t n);

// Bytes received from one connection, handed out in exact pieces. Reads as
// much as the socket has (up to its capacity) in each receive call, so many
// small records cost few system calls.
class ReceiveBuffer {
  public:
    static constexpr std::size_t DEFAULT_CAPACITY = 64 * 1024;

    explicit ReceiveBuffer(std::size_t capacity = DEFAULT_CAPACITY);

    // Forgets the bytes held, for a new connection.
    void reset();

    // Returns a pointer to the next n bytes of the stream on fd, receiving
    // more as needed; the pointer stays valid until the next call. n must not
    // exceed the capacity. Returns null on an error or the end of the stream
    // before n bytes; the bytes held are then meaningless.
    const std::uint8_t* take(int fd, std::size_t n);

    // Like take(), but hands out every byte held once at least n are:
    // returns a pointer to them and their number in *held (at least n), and
    // uses none of them; consume() then says how many were used. The
    // pointer stays valid until the next call.
    const std::uint8_t* fill(int fd, std::size_t n, std::size_t* held);

    // Marks the first n bytes handed out by fill() as used (n at most *held).
    void consume(std::size_t n);

  private:
    std::vector<std::uint8_t> data_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};
