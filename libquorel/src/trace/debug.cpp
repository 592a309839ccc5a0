#include <pthread.h>
#include <quorel/debug.h>
#include <signal.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>

#include "trace/trace.h"

unsigned char debug = 0;

namespace {
constexpr char TRACE_PREFIX[] = "Debug : ";
constexpr int TRACE_LINE_MAX = 512;

// Writes n bytes of line to standard output and flushes it. A standard output
// whose reader has gone (a closed pipe) loses the line instead of ending the
// process: SIGPIPE is blocked in this thread for the write, and one it raised
// is taken back before the mask is restored. No process-wide state changes.
void writeWithoutSigpipe(const char* line, std::size_t n) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    std::fwrite(line, 1, n, stdout);
    std::fflush(stdout);
    if (!sigismember(&previous, SIGPIPE)) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            const timespec zero{0, 0};
            sigtimedwait(&pipeOnly, nullptr, &zero);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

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
    if (used > TRACE_LINE_MAX - 2) used = TRACE_LINE_MAX - 2;
    line[used++] = '\n';
    writeWithoutSigpipe(line, static_cast<std::size_t>(used));
}
