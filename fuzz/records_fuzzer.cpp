// Any 176 bytes decode to an element whose image, decoded again, is the same
// element; any 96 bytes decode to a request that encodes back to them.
#include <quorel/records.h>

#include <cstring>

using namespace quorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= ELEMENT_WIRE_SIZE) {
        const element_s e = decodeElement(data);
        std::uint8_t once[ELEMENT_WIRE_SIZE], twice[ELEMENT_WIRE_SIZE];
        encodeElement(e, once);
        encodeElement(decodeElement(once), twice);
        if (std::memcmp(once, twice, sizeof once) != 0) __builtin_trap();
    }
    if (size >= FRUSTUM_WIRE_SIZE) {
        std::uint8_t again[FRUSTUM_WIRE_SIZE];
        encodeFrustum(decodeFrustum(data), again);
        if (std::memcmp(again, data, sizeof again) != 0) __builtin_trap();
    }
    return 0;
}
