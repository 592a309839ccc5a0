// Our frames as a replay applies them: the input is a run of frames, each a
// u16 length (little-endian) then that many bytes; each is applied to one
// state and, when it applies, the snapshot of that state is built as the
// replay serves it. A frame that does not apply must leave the state as it
// was. Each snapshot built is then recorded again (the delta from the one
// before, or a keyframe for the first) and applied to a second state, whose
// snapshot must hold the very same records and body spheres.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "record/frame_codec.h"
#include "replay/replay_snapshot.h"

using namespace quorel;

namespace {

// The bits of the spheres of a snapshot's bodies (NaN included).
std::vector<std::uint8_t> bodySpheres(const Snapshot& s) {
    std::vector<std::uint8_t> out;
    for (const auto& c : s.bodies) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(c->spheres.data());
        out.insert(out.end(), p, p + c->spheres.size() * sizeof(float));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    recording::FrameState state, again;
    std::shared_ptr<const Snapshot> last, lastAgain;
    std::uint64_t contents = 0, contentsAgain = 0;
    std::vector<std::uint8_t> frame;
    std::size_t at = 0;
    while (size - at >= 2) {
        const std::size_t n = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        recording::FrameState before = state;
        std::string why;
        if (recording::applyFrame(data + at, n, state, &why)) {
            const std::shared_ptr<const Snapshot> previous = last;
            last = replay::buildSnapshot(state, last.get(), &contents);
            if (last->bodyCount != state.count(recording::SECTION_BODIES)) std::abort();
            recording::encodeFrame(previous.get(), *last, frame);
            if (!recording::applyFrame(frame.data(), frame.size(), again, &why)) std::abort();
            lastAgain = replay::buildSnapshot(again, lastAgain.get(), &contentsAgain);
            if (allRecords(*lastAgain) != allRecords(*last) || bodySpheres(*lastAgain) != bodySpheres(*last))
                std::abort();
        } else {
            if (why.empty()) std::abort();
            for (int s = 0; s < recording::SECTION_COUNT; ++s)
                if (before.items[s] != state.items[s]) std::abort();
            if (before.sources.size() != state.sources.size() || before.version != state.version)
                std::abort();
        }
        at += n;
    }
    return 0;
}
