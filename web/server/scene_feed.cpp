#include "scene_feed.h"

#include "snapshot/snapshot.h"

namespace quorel::web {

bool SceneFeed::step(const std::shared_ptr<const Snapshot>& snapshot) {
    if (!snapshot || snapshot == latest_) return false;
    const std::uint64_t timeNs = scene_update::nanoseconds(snapshot->time);
    auto json = std::make_shared<std::string>();
    if (!mapper_.update(scene_update::runsOf(*snapshot), timeNs, *json)) {
        latest_ = snapshot;  // the same scene: a keyframe of either is the same
        return false;
    }
    latest_ = snapshot;
    update_ = std::move(json);
    timeNs_ = timeNs;
    ++sequence_;
    return true;
}

const std::shared_ptr<const std::string>& SceneFeed::keyframe() {
    if (keyframeSequence_ != sequence_ && latest_) {
        scene_update::Mapper whole;
        auto json = std::make_shared<std::string>();
        whole.keyframe(scene_update::runsOf(*latest_), timeNs_, *json);
        keyframe_ = std::move(json);
        keyframeSequence_ = sequence_;
    }
    return keyframe_;
}

}  // namespace quorel::web
