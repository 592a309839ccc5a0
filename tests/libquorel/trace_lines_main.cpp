// trace_lines N: traces N numbered lines of 80 bytes at level 1, says
// "queued" on standard error, and returns 0 at once.
#include <quorel/quorel.h>

#include <cstdio>
#include <cstdlib>

#include "trace/trace.h"

using namespace quorel;

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 0;
    setLogHandler(1);
    for (int i = 0; i < n; ++i) trace(TRACE_ERRORS, "line %06d of %06d %47s", i, n, "");
    std::fputs("queued\n", stderr);
    return 0;
}
