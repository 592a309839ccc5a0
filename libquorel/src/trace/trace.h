// The library's traces, written according to the level in `debug` (the
// seed programs' global, which setLogHandler() sets too), to the log handler.
#pragma once

#include <string>

namespace quorel {

// Whether a trace of `level` would be written now.
bool tracing(unsigned level);

// Writes "Debug : " + the printf-formatted message + a newline to standard
// output when level <= debug, through the bounded buffer of trace_output.h:
// it never waits for the output, and lines traced from several threads never
// mix. A message is cut to fit a line of TRACE_OUTPUT_LINE_MAX bytes.
void trace(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The printf-formatted message as a string, for a Status.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Trace levels.
constexpr unsigned TRACE_ERRORS = 1;
constexpr unsigned TRACE_VIEWERS = 2;
constexpr unsigned TRACE_STATISTICS = 3;
constexpr unsigned TRACE_DETAILS = 4;
constexpr unsigned TRACE_REQUESTS = 5;

}  // namespace quorel
