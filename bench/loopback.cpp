#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace bench {

int listenLoopback(std::uint16_t port, std::uint16_t* boundPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 512) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *boundPort = ntohs(addr.sin_port);
    return fd;
}

bool sendAll(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool recvAll(int fd, void* out, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

long readReply(int fd, std::vector<std::uint8_t>& buffer) {
    std::uint8_t head[COUNT_WIRE_SIZE];
    if (!recvAll(fd, head, sizeof head)) return -1;
    const std::int32_t count = decodeCount(head);
    const std::size_t bytes = count > 0 ? static_cast<std::size_t>(count) * ELEMENT_WIRE_SIZE : 0;
    buffer.resize(bytes);
    if (bytes > 0 && !recvAll(fd, buffer.data(), bytes)) return -1;
    return count > 0 ? count : 0;
}

std::vector<std::uint8_t> boxReply(long count) {
    std::vector<std::uint8_t> reply(COUNT_WIRE_SIZE + static_cast<std::size_t>(count) * ELEMENT_WIRE_SIZE);
    encodeCount(static_cast<std::int32_t>(count), reply.data());
    element_s box{};
    box.type = TYPE_BOITE;
    box.rotation[0] = box.rotation[5] = box.rotation[10] = 1;
    box.param[0] = box.param[1] = box.param[2] = 0.4;
    box.couleur[0] = 200;
    for (long i = 0; i < count; ++i) {
        box.position[0] = 0.5 * static_cast<double>(i % 100);
        box.position[1] = 0.5 * static_cast<double>(i / 100);
        box.position[2] = 0.2;
        encodeElement(box, &reply[COUNT_WIRE_SIZE + static_cast<std::size_t>(i) * ELEMENT_WIRE_SIZE]);
    }
    return reply;
}

}  // namespace bench
