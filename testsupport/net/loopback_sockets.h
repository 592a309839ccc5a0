// Blocking TCP sockets on 127.0.0.1 for tests, benchmarks and their peers:
// connecting, listening, and sending and receiving whole buffers. The
// programs under test keep their own socket code; these are the peers'.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testsupport {

// Connects a blocking TCP socket (close-on-exec) to 127.0.0.1:port. A
// receiveBuffer above 0 is set as SO_RCVBUF before connecting, so the window
// the peer sees stays that small; noDelay turns Nagle's delay off. Returns
// the descriptor, or -1 on failure.
int connectLoopback(std::uint16_t port, int receiveBuffer = 0, bool noDelay = true);

// A listening socket (close-on-exec, SO_REUSEADDR, so that a server can come
// back on the port it had) on 127.0.0.1:*port, or on a free port when *port
// is 0; the port bound goes to *port. Returns the descriptor, or -1.
int listenLoopback(std::uint16_t* port, int backlog = 512);

// Sends all n bytes, without raising SIGPIPE. Returns false on an error.
bool sendAll(int fd, const void* data, std::size_t n);

// Reads exactly n bytes. Returns false on an error or the end of the stream.
bool recvAll(int fd, void* out, std::size_t n);

}  // namespace testsupport
