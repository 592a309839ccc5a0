// Small blocking-socket helpers shared by the benchmark programs.
#pragma once

#include <quorel/records.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loopback_client.h"

namespace bench {

// Listens on 127.0.0.1:port (0 takes a free port). Returns the descriptor or -1;
// *boundPort receives the port in use.
int listenLoopback(std::uint16_t port, std::uint16_t* boundPort);

// Connects to 127.0.0.1:port with TCP_NODELAY. Returns the descriptor or -1.
using testsupport::connectLoopback;

// Sends all n bytes. Returns false on an error.
bool sendAll(int fd, const void* data, std::size_t n);

// Reads exactly n bytes. Returns false on an error or the end of the stream.
bool recvAll(int fd, void* out, std::size_t n);

// Reads one whole reply into buffer (count + records) and returns its record
// count, or -1 when the connection failed. A count of 0 or less reads no records.
long readReply(int fd, std::vector<std::uint8_t>& buffer);

// A whole reply (count and records) of `count` red boxes of edge 0.4 laid
// 100 to a row.
std::vector<std::uint8_t> boxReply(long count);

}  // namespace bench
