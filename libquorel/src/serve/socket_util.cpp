/*
 * Opens the listening socket and turns addresses and error numbers into text. A failed system call
 * in openListener goes through failWith, which writes the reason, closes the half-made socket and
 * hands back -1.
 */
#include "serve/socket_util.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorel {

namespace {

constexpr std::size_t ERROR_TEXT_MAX = 128;

// strerror_r comes in two flavours; these pick the text from either.
[[maybe_unused]] const char* chosenText(int result, const char* buffer) {
    return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* chosenText(const char* result, const char*) {
    return result;
}

// Closes fd keeping errno as it was, and returns -1.
int failWith(int fd, std::string* error, const char* what) {
    // Building the text and closing fd may both change errno, so it is saved first.
    const int saved = errno;
    *error = std::string(what) + ": " + errorText(saved);
    if (fd >= 0) closeDescriptor(fd);
    errno = saved;
    return -1;
}

}  // namespace

std::string errorText(int error) {
    char buffer[ERROR_TEXT_MAX] = {0};
    // The return type of strerror_r picks the overload: an int means the text is in buffer, a
    // pointer may lead elsewhere.
    return chosenText(strerror_r(error, buffer, sizeof buffer), buffer);
}

std::string addressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

int openListener(const std::string& address, unsigned short port, unsigned short* bound, std::string* error) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // inet_pton returns 0 for malformed text without setting errno, so the message is written
    // here, not by failWith.
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        *error = "not an IPv4 address: " + address;
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return failWith(-1, error, "socket");
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return failWith(fd, error, "SO_REUSEADDR");
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return failWith(fd, error, "bind");
    if (listen(fd, SOMAXCONN) != 0) return failWith(fd, error, "listen");
    // Port 0 lets the kernel choose one, so the real port is read back into a. The caller owns the
    // returned descriptor.
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return failWith(fd, error, "getsockname");
    *bound = ntohs(a.sin_port);
    return fd;
}

void closeDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace quorel
