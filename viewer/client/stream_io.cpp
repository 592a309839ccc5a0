/*
 * Moves bytes over a stream socket whose calls may transfer less than asked. Sending loops until
 * everything is out; receiving gathers bytes in a fixed buffer, where begin_ and end_ bound those
 * not yet consumed, and hands out pointers into it.
 */
#include "client/stream_io.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

bool sendAll(int fd, const void* data, std::size_t n) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t sent = ::send(fd, bytes, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

ReceiveBuffer::ReceiveBuffer(std::size_t capacity) : data_(capacity) {}

void ReceiveBuffer::reset() {
    begin_ = end_ = 0;
}

const std::uint8_t* ReceiveBuffer::take(int fd, std::size_t n) {
    std::size_t held;
    const std::uint8_t* piece = fill(fd, n, &held);
    // Consuming moves only the indices, so the returned bytes stay readable until the next fill().
    if (piece != nullptr) consume(n);
    return piece;
}

const std::uint8_t* ReceiveBuffer::fill(int fd, std::size_t n, std::size_t* held) {
    if (n > data_.size()) return nullptr;
    // With a capacity of 100, begin_ 90, end_ 95 and n 20, only 10 bytes fit from begin_, so the 5
    // held move to the front.
    if (end_ - begin_ < n && data_.size() - begin_ < n) {
        // Not enough room after the held bytes: move them to the front.
        std::memmove(data_.data(), data_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ - begin_ < n) {
        const ssize_t got = ::recv(fd, data_.data() + end_, data_.size() - end_, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return nullptr;
        end_ += static_cast<std::size_t>(got);
    }
    *held = end_ - begin_;
    return data_.data() + begin_;
}

void ReceiveBuffer::consume(std::size_t n) {
    begin_ += std::min(n, end_ - begin_);
    if (begin_ == end_) begin_ = end_ = 0;
}
