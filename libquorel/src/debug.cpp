/*
 * Prints messages of a level up to `debug` on standard output, flushed at once; level 0 prints
 * even when `debug` is 0.
 */
#include "debug.h"

#include <cstdarg>
#include <cstdio>

#include "trace.h"

unsigned char debug = 0;

namespace {
constexpr char TRACE_PREFIX[] = "Debug : ";
constexpr int TRACE_LINE_MAX = 512;
}  // namespace

bool tracing(unsigned level) {
    return level <= debug;
}

void trace(unsigned level, const char* format, ...) {
    if (!tracing(level)) return;
    char line[TRACE_LINE_MAX];
    int used = std::snprintf(line, sizeof line, "%s", TRACE_PREFIX);
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line + used, sizeof line - used - 1, format, args);
    va_end(args);
    if (n < 0) n = 0;
    used += n;
    // vsnprintf() returns the uncut length: 600 characters give 608 here, brought back to 510 so
    // that the newline still fits.
    if (used > TRACE_LINE_MAX - 2) used = TRACE_LINE_MAX - 2;
    line[used++] = '\n';
    std::fwrite(line, 1, used, stdout);
    std::fflush(stdout);
}
