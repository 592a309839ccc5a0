/*
 * Turns the counts of an interval into per-second rates; a zero, negative or NaN interval counts
 * as one second.
 */
#include "math/trace.h"

#include <cstdio>

std::string formatTrace(double seconds, unsigned long frames, unsigned long replies, std::size_t elements) {
    if (!(seconds > 0.0)) seconds = 1.0;
    char line[128];
    std::snprintf(line, sizeof line, "%.1f images/s, %.1f r\xe9ponses/s, %zu \xe9l\xe9ments",
                  frames / seconds, replies / seconds, elements);
    return line;
}
