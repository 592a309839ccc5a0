// Checks of the sizes and masses handed to the library.
#pragma once

#include <string>

namespace quorel {

// `value` when it is finite and positive, else 1, with a message naming
// `what` (for example "Box edge") added to `error` (see reportProblem()).
double positiveOrOne(double value, const char* what, std::string& error);

// Adds `problem` to `error` (after "; " when it holds one already) and
// traces it at level 1: how a constructor that made do reports it.
void reportProblem(std::string& error, const std::string& problem);

}  // namespace quorel
