// What each kind of joint keeps between steps, for saved states: a joint's
// settings that stepping or the user change (a motor's target, its stops,
// its own bookkeeping), written as numbers and read back in the same order.
#pragma once

#include <vector>

#include "sim/states.h"

namespace quorel {

// Appends to `out` what `joint` keeps between steps.
void saveJointState(const JointState& joint, std::vector<double>& out);

// Puts back into `joint` what saveJointState() wrote in `in`.
void restoreJointState(JointState& joint, const std::vector<double>& in);

}  // namespace quorel
