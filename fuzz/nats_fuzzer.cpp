// The NATS envelope reader and the rebuilding of bodies from pieces: the
// input is a run of messages, each a u16 length (little-endian) then that
// many bytes, given in turn to one reader. A body rebuilt is split again and
// must come back the same; every refusal and skip says why; what the reader
// keeps never passes its bound.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "envelope.h"

using namespace quorel::nats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t maxBody = 1u << 16;
    Reassembler reader(maxBody);
    std::size_t at = 0;
    while (size - at >= 2) {
        const std::size_t n = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        const Reassembler::Outcome o = reader.add(data + at, n);
        at += n;
        if (reader.body().size() > maxBody) std::abort();
        if ((o == Reassembler::REFUSED || o == Reassembler::SKIPPED) && reader.reason().empty()) std::abort();
        if (o != Reassembler::COMPLETE) continue;
        std::vector<std::string> pieces;
        std::string why;
        const std::string& body = reader.body();
        if (!split(reader.envelope(), reinterpret_cast<const std::uint8_t*>(body.data()), body.size(),
                   HEADER_SIZE + 97, pieces, why))
            std::abort();
        Reassembler again(maxBody);
        Reassembler::Outcome last = Reassembler::PENDING;
        for (const std::string& p : pieces)
            last = again.add(reinterpret_cast<const std::uint8_t*>(p.data()), p.size());
        if (last != Reassembler::COMPLETE || again.body() != body ||
            again.envelope().sequence != reader.envelope().sequence ||
            again.envelope().kind != reader.envelope().kind ||
            again.envelope().version != reader.envelope().version)
            std::abort();
    }
    return 0;
}
