#include "reply.h"

#include <cstring>
#include <limits>

#include "culling.h"

namespace {

void appendRecord(std::vector<std::uint8_t>& out, const std::uint8_t* record) {
    out.insert(out.end(), record, record + ELEMENT_WIRE_SIZE);
}

// Appends the records whose visible flag is set, each run of consecutive
// visible records in one copy.
void appendVisibleRuns(std::vector<std::uint8_t>& out, const std::uint8_t* records,
                       const std::uint8_t* visible, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        while (i < n && !visible[i]) ++i;
        const std::size_t runStart = i;
        while (i < n && visible[i]) ++i;
        if (i > runStart)
            out.insert(out.end(), records + runStart * ELEMENT_WIRE_SIZE, records + i * ELEMENT_WIRE_SIZE);
    }
}

bool linkVisible(std::int32_t body, const std::vector<std::uint8_t>& visible) {
    return body >= 0 && static_cast<std::size_t>(body) < visible.size() && visible[body];
}

// A joint is sent when either of its bodies is, or when it has no body left.
bool jointVisible(const std::int32_t* links, const std::vector<std::uint8_t>& visible) {
    if (links[0] < 0 && links[1] < 0) return true;
    return linkVisible(links[0], visible) || linkVisible(links[1], visible);
}

}  // namespace

void buildReply(const Snapshot& snapshot, const frustum_s& request, std::vector<std::uint8_t>& visible,
                std::vector<std::uint8_t>& out) {
    const CullVolume volume = prepareCullVolume(request);
    out.resize(COUNT_WIRE_SIZE);
    if (snapshot.planes)
        out.insert(out.end(), snapshot.planes->records.begin(), snapshot.planes->records.end());
    visible.resize(snapshot.bodyCount);
    std::size_t first = 0;
    for (const auto& chunk : snapshot.bodies) {
        const std::size_t n = chunk->count();
        cullSpheres(volume, chunk->spheres.data(), n, visible.data() + first);
        appendVisibleRuns(out, chunk->records.data(), visible.data() + first, n);
        first += n;
    }
    for (const auto& chunk : snapshot.joints)
        for (std::size_t i = 0; i < chunk->count(); ++i)
            if (jointVisible(chunk->links.data() + i * JOINT_LINKS, visible))
                appendRecord(out, chunk->records.data() + i * ELEMENT_WIRE_SIZE);
    std::size_t count = (out.size() - COUNT_WIRE_SIZE) / ELEMENT_WIRE_SIZE;
    if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        count = std::numeric_limits<std::int32_t>::max();
        out.resize(COUNT_WIRE_SIZE + count * ELEMENT_WIRE_SIZE);
    }
    encodeCount(static_cast<std::int32_t>(count), out.data());
}
