// Builds the bytes of one reply from a snapshot and a request.
#pragma once

#include <cstdint>
#include <vector>

#include "records.h"
#include "snapshot.h"

// Builds into `out` (replacing its contents) the count and the records that
// meet the request: every plane, then the bodies whose bounding spheres meet
// the view volume in creation order, then the joints with a visible body.
// `visible` is scratch space kept by the caller between calls.
void buildReply(const Snapshot& snapshot, const frustum_s& request, std::vector<std::uint8_t>& visible,
                std::vector<std::uint8_t>& out);
