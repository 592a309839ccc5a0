/*
 * Handles both ends of the benchmarks' reply format, a count followed by that many fixed-size
 * records: one function reads it from a socket, the other builds it in memory.
 */
#include "loopback.h"

using namespace quorel;

namespace bench {

long readReply(int fd, std::vector<std::uint8_t>& buffer) {
    std::uint8_t head[COUNT_WIRE_SIZE];
    if (!recvAll(fd, head, sizeof head)) return -1;
    const std::int32_t count = decodeCount(head);
    const std::size_t bytes = count > 0 ? static_cast<std::size_t>(count) * ELEMENT_WIRE_SIZE : 0;
    // Shrinking keeps the capacity, so a buffer reused across replies soon stops allocating.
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
        // Box 250 lands at x = 25 and y = 1; the 0.5 spacing leaves gaps of 0.1 between boxes.
        box.position[0] = 0.5 * static_cast<double>(i % 100);
        box.position[1] = 0.5 * static_cast<double>(i / 100);
        box.position[2] = 0.2;
        encodeElement(box, &reply[COUNT_WIRE_SIZE + static_cast<std::size_t>(i) * ELEMENT_WIRE_SIZE]);
    }
    return reply;
}

}  // namespace bench
