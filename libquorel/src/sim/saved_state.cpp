/*
 * A handle on constant shared data: copies share one SavedStateData instead of duplicating its
 * entries, and a default-made handle counts zero steps and zero bodies.
 */
#include "sim/saved_state.h"

namespace quorel {

SavedState::SavedState() = default;
SavedState::~SavedState() = default;
SavedState::SavedState(const SavedState&) = default;
SavedState& SavedState::operator=(const SavedState&) = default;
SavedState::SavedState(std::shared_ptr<const SavedStateData> data) : data_(std::move(data)) {}

bool SavedState::empty() const {
    return !data_;
}

std::uint64_t SavedState::steps() const {
    return data_ ? data_->steps : 0;
}

std::size_t SavedState::bodies() const {
    return data_ ? data_->bodies.size() : 0;
}

}  // namespace quorel
