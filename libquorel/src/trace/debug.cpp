/*
 * Filters trace lines by the level in debug, formats them in a fixed stack buffer and hands them
 * to the installed log handler or, without one, to the buffered standard output. logMessage()
 * takes text already made, while trace() and formatted() take a printf format.
 */
#include <quorel/log.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <utility>

#include "trace/trace.h"
#include "trace/trace_output.h"

// The trace level, a global of the library's that the seed's programs write
// directly (quorel.h declares it).
__attribute__((visibility("default"))) unsigned char debug = 0;

namespace quorel {

namespace {
constexpr char TRACE_PREFIX[] = "Debug : ";

// The handler set by setLogHandler(); null: the default output.
std::shared_ptr<const LogHandler>& handlerSlot() {
    static std::shared_ptr<const LogHandler> slot;
    return slot;
}
}  // namespace

void setLogHandler(int level, LogHandler handler) {
    debug = static_cast<unsigned char>(level < 0 ? 0 : level > 255 ? 255 : level);
    std::shared_ptr<const LogHandler> next;
    if (handler) next = std::make_shared<const LogHandler>(std::move(handler));
    // trace() holds its own reference during a call, so a replaced handler stays alive until that
    // call ends, which may be after this function returns.
    std::atomic_store(&handlerSlot(), next);
}

int logLevel() {
    return debug;
}

void logMessage(int level, const char* message) {
    // Level 0 is refused because it would pass tracing() at any setting; "%s" keeps percent signs
    // in the message literal.
    if (level > 0 && message) trace(static_cast<unsigned>(level), "%s", message);
}

bool tracing(unsigned level) {
    return level <= debug;
}

void trace(unsigned level, const char* format, ...) {
    if (!tracing(level)) return;
    char line[TRACE_OUTPUT_LINE_MAX];
    int used = std::snprintf(line, sizeof line, "%s", TRACE_PREFIX);
    const int prefix = used;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line + used, sizeof line - used - 1, format, args);
    va_end(args);
    if (n < 0) n = 0;
    used += n;
    // vsnprintf returns the length the whole text needed, even when cut. After the 8-byte prefix,
    // a 600-byte message makes used 608, lowered here to 510 so the newline still fits.
    if (used > int(TRACE_OUTPUT_LINE_MAX) - 2) used = int(TRACE_OUTPUT_LINE_MAX) - 2;
    const std::shared_ptr<const LogHandler> handler = std::atomic_load(&handlerSlot());
    if (handler) {
        line[used] = '\0';
        try {
            (*handler)(static_cast<int>(level), line + prefix);
        } catch (...) {
            // A handler's failure must not reach the thread that traced.
        }
        return;
    }
    line[used++] = '\n';
    traceOutputWrite(line, static_cast<std::size_t>(used));
}

std::string formatted(const char* format, ...) {
    char text[TRACE_OUTPUT_LINE_MAX];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Text over 511 characters comes back cut.
    return n < 0 ? std::string() : std::string(text);
}

}  // namespace quorel
