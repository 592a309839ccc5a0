#include "sim/ode_library.h"

#include <ode/ode.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "trace/trace.h"

namespace quorel {

namespace {

std::mutex odeLock;
int odeShares = 0;  // under odeLock

// Routes ODE's own messages to the traces instead of standard error.
void odeMessage(int number, const char* message, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, message, args);
    trace(TRACE_ERRORS, "ODE message %d: %s", number, text);
}

}  // namespace

void acquireOde() {
    std::lock_guard<std::mutex> guard(odeLock);
    if (odeShares++ > 0) return;
    dInitODE2(0);
    dSetMessageHandler(odeMessage);
}

void releaseOde() {
    std::lock_guard<std::mutex> guard(odeLock);
    if (--odeShares == 0) dCloseODE();
}

void prepareOdeThread() {
    dAllocateODEDataForThread(dAllocateMaskAll);
}

}  // namespace quorel
