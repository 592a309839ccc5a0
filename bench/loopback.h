// Replies read and made by the benchmark programs, over the loopback
// sockets of testsupport/net.
#pragma once

#include <quorel/records.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loopback_sockets.h"

namespace bench {

// The sockets of testsupport/net: connecting to 127.0.0.1 with TCP_NODELAY,
// listening there, whole sends and receives.
using testsupport::connectLoopback;
using testsupport::listenLoopback;
using testsupport::recvAll;
using testsupport::sendAll;

// Reads one whole reply into buffer (count + records) and returns its record
// count, or -1 when the connection failed. A count of 0 or less reads no records.
long readReply(int fd, std::vector<std::uint8_t>& buffer);

// A whole reply (count and records) of `count` red boxes of edge 0.4 laid
// 100 to a row.
std::vector<std::uint8_t> boxReply(long count);

}  // namespace bench
