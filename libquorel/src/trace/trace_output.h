// Where trace lines go: standard output, through a bounded buffer written by
// a thread of its own, so that a thread that traces never waits on the
// output (a pipe whose reader has stopped, a paused terminal).
#pragma once

#include <chrono>
#include <cstddef>

namespace quorel {

// Queues the n bytes of `line` (whole lines, each ending in a newline, at
// most TRACE_OUTPUT_LINE_MAX bytes) for standard output and returns at once.
// When the buffer is full the oldest lines queued are dropped and counted;
// once the output takes lines again "Debug : n trace lines dropped" is
// written where they were. The first call starts the writing thread; when it
// cannot be started, or after traceOutputShutdown(), lines are written
// straight away by the caller. Safe from any thread.
void traceOutputWrite(const char* line, std::size_t n);

// Waits until every line queued so far has been written, at most `wait`.
// Returns whether they were.
bool traceOutputFlush(std::chrono::milliseconds wait);

// Flushes with a bounded wait, then stops and joins the writing thread. Run
// when the library is unloaded or the program exits; lines traced later are
// written by their caller.
void traceOutputShutdown();

// Longest line the output takes, its newline included.
constexpr std::size_t TRACE_OUTPUT_LINE_MAX = 512;

// Bytes of lines the buffer holds while the output does not take them.
constexpr std::size_t TRACE_OUTPUT_CAPACITY = 64 * 1024;

// How long unloading the library or leaving the program waits for the
// output to take the lines still queued.
constexpr std::chrono::milliseconds TRACE_OUTPUT_FLUSH_WAIT{2000};

}  // namespace quorel
