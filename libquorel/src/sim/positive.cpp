/*
 * Lets a caller carry on with 1 in place of an unusable number, while the problem is kept for
 * later reading.
 */
#include "sim/positive.h"

#include <cmath>

#include "trace/trace.h"

namespace quorel {

double positiveOrOne(double value, const char* what, std::string& error) {
    // Infinity is greater than 0, so it needs the finiteness test.
    if (std::isfinite(value) && value > 0) return value;
    reportProblem(error, formatted("%s %g is not a positive number; 1 is used", what, value));
    return 1.0;
}

void reportProblem(std::string& error, const std::string& problem) {
    trace(TRACE_ERRORS, "%s", problem.c_str());
    if (!error.empty()) error += "; ";
    error += problem;
}

}  // namespace quorel
