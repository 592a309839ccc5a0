// Sockets on 127.0.0.1 for tests and benchmarks: client connections, a
// listener, and blocking sends and reads of whole buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testsupport {

// Connects a blocking TCP socket (close-on-exec) to 127.0.0.1:port. A
// receiveBuffer above 0 is set as SO_RCVBUF before connecting, so the window
// the peer sees stays that small; noDelay turns Nagle's delay off. Returns
// the descriptor, or -1 on failure.
int connectLoopback(std::uint16_t port, int receiveBuffer = 0, bool noDelay = true);

// A socket (close-on-exec) bound to 127.0.0.1 on *port, or on an ephemeral
// port when *port is 0, not yet listening; the port bound goes to *port. A
// given port is bound with SO_REUSEADDR, so a server can come back on the
// port it had. Another IPv4 `address` is for tests that make network
// namespaces of their own. Returns the descriptor, or -1 on failure.
int bindLoopback(std::uint16_t* port, const char* address = "127.0.0.1");

// bindLoopback, then listen with `backlog`. Returns the descriptor, or -1.
int listenLoopback(std::uint16_t* port, int backlog = 512, const char* address = "127.0.0.1");

// Sends all n bytes on a blocking socket without raising SIGPIPE, retrying
// on EINTR. Returns false on an error or a closed connection.
bool sendAll(int fd, const void* data, std::size_t n);

// Reads exactly n bytes from a blocking socket, retrying on EINTR. Returns
// false on an error or the end of the stream before n bytes.
bool recvAll(int fd, void* out, std::size_t n);

}  // namespace testsupport
