// Small blocking-socket helpers shared by the benchmark programs.
#pragma once

#include <quorel/records.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loopback_client.h"

using namespace quorel;

namespace bench {

// The socket helpers of testsupport/net (loopback_client.h).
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
