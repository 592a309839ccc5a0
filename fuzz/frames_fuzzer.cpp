// Our frames as a replay applies them: the input is a run of frames, each a
// u16 length (little-endian) then that many bytes; each is applied to one
// state and, when it applies, the snapshot of that state is built as the
// replay serves it. A frame that does not apply must leave the state as it
// was.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "record/frame_codec.h"
#include "replay/replay_snapshot.h"

using namespace quorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    recording::FrameState state;
    std::shared_ptr<const Snapshot> last;
    std::uint64_t contents = 0;
    std::size_t at = 0;
    while (size - at >= 2) {
        const std::size_t n = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        recording::FrameState before = state;
        std::string why;
        if (recording::applyFrame(data + at, n, state, &why)) {
            last = replay::buildSnapshot(state, last.get(), &contents);
            if (last->bodyCount != state.count(recording::SECTION_BODIES)) std::abort();
        } else {
            if (why.empty()) std::abort();
            for (int s = 0; s < recording::SECTION_COUNT; ++s)
                if (before.items[s] != state.items[s]) std::abort();
        }
        at += n;
    }
    return 0;
}
