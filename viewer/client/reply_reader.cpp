/*
 * Reads the record count of one reply, then decodes records in batches straight from the receive
 * buffer until that many have been appended.
 */
#include "client/reply_reader.h"

#include <algorithm>
#include <cstdint>

bool receiveReply(int fd, ReceiveBuffer& in, DrawList& out, std::size_t maxRecords) {
    const std::uint8_t* countBytes = in.take(fd, COUNT_WIRE_SIZE);
    if (countBytes == nullptr) return false;
    const std::int32_t count = decodeCount(countBytes);
    // Every whole record held is decoded in one go, however the stream was cut.
    std::size_t left = count > 0 ? static_cast<std::size_t>(count) : 0;
    while (left > 0) {
        std::size_t held;
        const std::uint8_t* bytes = in.fill(fd, ELEMENT_WIRE_SIZE, &held);
        if (bytes == nullptr) return false;
        // With 3 records left and 5 held, n is 3; the other two stay buffered for the next reply.
        const std::size_t n = std::min(left, held / ELEMENT_WIRE_SIZE);
        if (out.elements.size() + n > maxRecords) return false;
        out.append(bytes, n);
        in.consume(n * ELEMENT_WIRE_SIZE);
        left -= n;
    }
    return true;
}
