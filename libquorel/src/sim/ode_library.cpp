#include "sim/ode_library.h"

#include <ode/ode.h>
#include <setjmp.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "trace/trace.h"

namespace quorel {

namespace {

std::mutex odeLock;
int odeShares = 0;  // under odeLock

// Routes ODE's own messages to the traces instead of standard error.
void odeMessage(int number, const char* message, va_list args) {
    char text[256];
    // A message longer than 255 characters is cut.
    std::vsnprintf(text, sizeof text, message, args);
    trace(TRACE_ERRORS, "ODE message %d: %s", number, text);
}

// The innermost runGuarded() of the thread, and the message of the failure
// that ended it.
thread_local sigjmp_buf* guardTarget = nullptr;
thread_local char guardMessage[320];

// ODE's error and debug handlers must not return (ODE exits or aborts
// after them). Inside runGuarded() the failure jumps back to it: unwinding
// through ODE would run its destructors, which assert on the state left
// half done. Elsewhere it is thrown to our caller of ODE.
[[noreturn]] void odeFailure(const char* kind, int number, const char* message, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, message, args);
    trace(TRACE_ERRORS, "ODE %s %d: %s", kind, number, text);
    std::snprintf(guardMessage, sizeof guardMessage, "ODE %s: %s", kind, text);
    if (guardTarget) siglongjmp(*guardTarget, 1);
    throw OdeFailure(guardMessage);
}

void odeError(int number, const char* message, va_list args) {
    odeFailure("error", number, message, args);
}

void odeDebug(int number, const char* message, va_list args) {
    odeFailure("internal error", number, message, args);
}

}  // namespace

void acquireOde() {
    std::lock_guard<std::mutex> guard(odeLock);
    if (odeShares++ > 0) return;
    dInitODE2(0);
    dSetMessageHandler(odeMessage);
    dSetErrorHandler(odeError);
    dSetDebugHandler(odeDebug);
}

void releaseOde() {
    std::lock_guard<std::mutex> guard(odeLock);
    if (--odeShares == 0) dCloseODE();
}

void prepareOdeThread() {
    dAllocateODEDataForThread(dAllocateMaskAll);
}

bool runGuarded(const std::function<void()>& calls, std::string& failure) {
    sigjmp_buf target;
    sigjmp_buf* const outer = guardTarget;
    if (sigsetjmp(target, 0) != 0) {
        guardTarget = outer;
        failure = guardMessage;
        return false;
    }
    guardTarget = &target;
    calls();
    guardTarget = outer;
    return true;
}

}  // namespace quorel
