/*
 * Builds element records and encodes them as the reply bytes a scripted server sends.
 * makeElement() fills a record, centreBox() uses it for one fixed box, and replyBytes() puts the
 * count in front of the encoded records.
 */
#include "replies.h"

#include <cstring>

using namespace quorel;

namespace testsupport {

std::vector<std::uint8_t> replyBytes(const std::vector<element_s>& elements) {
    // Sized in full first, because the encoders write at fixed offsets: record i starts at
    // COUNT_WIRE_SIZE + i * ELEMENT_WIRE_SIZE.
    std::vector<std::uint8_t> bytes(COUNT_WIRE_SIZE + ELEMENT_WIRE_SIZE * elements.size());
    encodeCount(static_cast<std::int32_t>(elements.size()), bytes.data());
    for (std::size_t i = 0; i < elements.size(); ++i)
        encodeElement(elements[i], bytes.data() + COUNT_WIRE_SIZE + ELEMENT_WIRE_SIZE * i);
    return bytes;
}

std::vector<std::uint8_t> countOnlyReply(std::int32_t count) {
    std::vector<std::uint8_t> bytes(COUNT_WIRE_SIZE);
    encodeCount(count, bytes.data());
    return bytes;
}

element_s makeElement(std::uint8_t type, const double position[3], std::initializer_list<double> params,
                      std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    element_s e;
    // Zeroes the whole record, so that only the fields that differ from 0 need setting below.
    std::memset(&e, 0, sizeof e);
    for (int i = 0; i < 3; ++i) e.position[i] = position[i];
    // The diagonal of the rotation, whose rows are four entries apart.
    e.rotation[0] = e.rotation[5] = e.rotation[10] = 1.0;
    e.type = type;
    int i = 0;
    for (double p : params)
        if (i < 6) e.param[i++] = p;
    e.couleur[0] = r;
    e.couleur[1] = g;
    e.couleur[2] = b;
    return e;
}

element_s centreBox(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const double origin[3] = {0, 0, 0};
    return makeElement(TYPE_BOITE, origin, {3, 3, 3}, r, g, b);
}

}  // namespace testsupport
