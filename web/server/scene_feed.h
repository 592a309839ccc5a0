// The scene as the web endpoint sends it: successive published snapshots
// turned into numbered foxglove.SceneUpdate messages (each holding what
// changed since the one before), and the whole scene at the latest number
// for a subscriber that starts or has fallen behind. Shared by every
// client; one owner (the endpoint's thread).
#pragma once

#include <quorel/frame.h>

#include <cstdint>
#include <memory>
#include <string>

#include "scene_update/scene_update.h"

namespace quorel::web {

class SceneFeed {
  public:
    // Takes `frame` as the latest state. Returns true when it differs from
    // the previous one, which makes update number sequence() + 1.
    bool step(const Frame& frame);

    // Number of the latest update, 0 before the first.
    std::uint64_t sequence() const { return sequence_; }

    // The latest update: what changed from update sequence() - 1 (the whole
    // scene for the first).
    const std::shared_ptr<const std::string>& update() const { return update_; }

    // The whole scene as of update sequence(), deleting whatever a reader
    // held first; made once for each number, when first asked for.
    const std::shared_ptr<const std::string>& keyframe();

    // Simulated time of the latest update, in nanoseconds.
    std::uint64_t timeNs() const { return timeNs_; }

  private:
    scene_update::Mapper mapper_;
    Frame latest_;
    std::shared_ptr<const std::string> update_;
    std::shared_ptr<const std::string> keyframe_;
    std::uint64_t keyframeSequence_ = 0;
    std::uint64_t sequence_ = 0;
    std::uint64_t timeNs_ = 0;
};

}  // namespace quorel::web
