/*
 * Reads one reply from fd: a count, then that many fixed-size records, decoded and appended to
 * out. Elements appended before a failed take stay there.
 */
#include "reply_reader.h"

#include <cstdint>

bool receiveReply(int fd, ReceiveBuffer& in, std::vector<element_s>& out) {
    const std::uint8_t* countBytes = in.take(fd, COUNT_WIRE_SIZE);
    if (countBytes == nullptr) return false;
    const std::int32_t count = decodeCount(countBytes);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* record = in.take(fd, ELEMENT_WIRE_SIZE);
        if (record == nullptr) return false;
        out.push_back(decodeElement(record));
    }
    return true;
}
