/*
 * Puts 1 in place of a value that is zero, negative, infinite or NaN.
 */
#include "sim/positive.h"

#include <cmath>

#include "trace/trace.h"

double positiveOrOne(double value, const char* what) {
    if (std::isfinite(value) && value > 0) return value;
    trace(TRACE_ERRORS, "%s %g is not a positive number; 1 is used", what, value);
    return 1.0;
}
