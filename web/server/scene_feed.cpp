/*
 * Turns successive frames into numbered JSON deltas through one long-lived mapper. The whole scene
 * is built on demand from the last frame kept, by a fresh mapper, so the delta state stays as it
 * is.
 */
#include "scene_feed.h"

namespace quorel::web {

bool SceneFeed::step(const Frame& frame) {
    if (frame.empty() || frame.sameAs(latest_)) return false;
    const std::uint64_t timeNs = scene_update::nanoseconds(frame.time());
    auto json = std::make_shared<std::string>();
    if (!mapper_.update(scene_update::runsOf(frame), timeNs, *json)) {
        latest_ = frame;  // the same scene: a keyframe of either is the same
        return false;
    }
    latest_ = frame;
    update_ = std::move(json);
    timeNs_ = timeNs;
    ++sequence_;
    return true;
}

const std::shared_ptr<const std::string>& SceneFeed::keyframe() {
    // Both numbers start at 0, so before update 1 the result is a null pointer.
    if (keyframeSequence_ != sequence_ && !latest_.empty()) {
        scene_update::Mapper whole;
        auto json = std::make_shared<std::string>();
        whole.keyframe(scene_update::runsOf(latest_), timeNs_, *json);
        keyframe_ = std::move(json);
        keyframeSequence_ = sequence_;
    }
    return keyframe_;
}

}  // namespace quorel::web
