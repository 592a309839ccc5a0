/*
 * Formats a trace line in a buffer on the stack and hands it to the trace output, unless its level
 * is above `debug`.
 */
#include <quorel/debug.h>

#include <cstdarg>
#include <cstdio>

#include "trace/trace.h"
#include "trace/trace_output.h"

unsigned char debug = 0;

namespace {
constexpr char TRACE_PREFIX[] = "Debug : ";
}  // namespace

bool tracing(unsigned level) {
    return level <= debug;
}

void trace(unsigned level, const char* format, ...) {
    if (!tracing(level)) return;
    char line[TRACE_OUTPUT_LINE_MAX];
    int used = std::snprintf(line, sizeof line, "%s", TRACE_PREFIX);
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line + used, sizeof line - used - 1, format, args);
    va_end(args);
    if (n < 0) n = 0;
    used += n;
    // vsnprintf returns the length of the uncut message, so after a cut `used` can lie past the
    // buffer's end.
    if (used > int(TRACE_OUTPUT_LINE_MAX) - 2) used = int(TRACE_OUTPUT_LINE_MAX) - 2;
    line[used++] = '\n';
    traceOutputWrite(line, static_cast<std::size_t>(used));
}
