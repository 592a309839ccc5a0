// How far a peer has taken what a TCP socket sent, for telling a slow
// client from a stalled one.
#pragma once

#include <cstdint>

namespace quorel::web {

// The bytes sent on TCP socket `fd` that its peer has acknowledged: a count
// that grows for as long as the peer takes data, whether or not the send
// queue stays full. Returns false when the kernel does not tell.
bool acknowledgedBytes(int fd, std::uint64_t& out);

}  // namespace quorel::web
