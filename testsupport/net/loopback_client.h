// Client connections to servers on 127.0.0.1, for tests and benchmarks.
#pragma once

#include <cstdint>

namespace testsupport {

// Connects a blocking TCP socket (close-on-exec) to 127.0.0.1:port. A
// receiveBuffer above 0 is set as SO_RCVBUF before connecting, so the window
// the peer sees stays that small; noDelay turns Nagle's delay off. Returns
// the descriptor, or -1 on failure.
int connectLoopback(std::uint16_t port, int receiveBuffer = 0, bool noDelay = true);

}  // namespace testsupport
