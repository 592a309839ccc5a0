// Linux's own tcp_info (glibc's lacks tcpi_bytes_acked); kept apart from
// the files that include <netinet/tcp.h>, whose definitions clash with it.
#include "socket_progress.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace quorel::web {

bool acknowledgedBytes(int fd, std::uint64_t& out) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    if (size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return false;
    out = info.tcpi_bytes_acked;
    return true;
}

}  // namespace quorel::web
