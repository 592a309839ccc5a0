// States of the objects of one kind in a universe, kept in slots that do not
// move while the object lives, and the order the objects were made in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorel {

// Slot number that names no object.
constexpr std::uint32_t NO_SLOT = static_cast<std::uint32_t>(-1);

// State must have a `std::size_t order` member: the object's place in the
// creation order, kept by the table.
template <typename State>
class SlotTable {
  public:
    // Enters `state` in a free slot, last in the creation order; returns the
    // slot.
    std::uint32_t add(State state) {
        std::uint32_t slot;
        if (free_.empty()) {
            slot = static_cast<std::uint32_t>(states_.size());
            states_.push_back(std::move(state));
            live_.push_back(1);
        } else {
            slot = free_.back();
            free_.pop_back();
            states_[slot] = std::move(state);
            live_[slot] = 1;
        }
        states_[slot].order = order_.size();
        order_.push_back(slot);
        return slot;
    }

    // Frees the slot; the object leaves the creation order at the next
    // compact(), and its place is NO_SLOT until then.
    void remove(std::uint32_t slot) {
        order_[states_[slot].order] = NO_SLOT;
        live_[slot] = 0;
        free_.push_back(slot);
        holes_ = true;
    }

    // Closes the gaps left in the creation order by remove(), renumbering
    // the objects' places. Returns whether there were any.
    bool compact() {
        if (!holes_) return false;
        order_.erase(std::remove(order_.begin(), order_.end(), NO_SLOT), order_.end());
        for (std::size_t i = 0; i < order_.size(); ++i) states_[order_[i]].order = i;
        holes_ = false;
        return true;
    }

    State& operator[](std::uint32_t slot) { return states_[slot]; }
    const State& operator[](std::uint32_t slot) const { return states_[slot]; }

    // Whether the slot holds an object.
    bool live(std::uint32_t slot) const { return slot < live_.size() && live_[slot]; }

    // The slots in creation order; NO_SLOT where an object was removed
    // since the last compact().
    const std::vector<std::uint32_t>& order() const { return order_; }

  private:
    std::vector<State> states_;
    std::vector<std::uint8_t> live_;
    std::vector<std::uint32_t> free_;
    std::vector<std::uint32_t> order_;
    bool holes_ = false;
};

}  // namespace quorel
