// Traces written to a standard output whose reader has gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "quorel.h"

namespace {

TEST(Trace, ClosedPipeOnStandardOutputDoesNotEndTheProcess) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // nobody will ever read: a write raises SIGPIPE
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);

    const unsigned char previousLevel = debug;
    debug = 1;
    {
        UniversSimple univers(0, 0, -9.81);
        Boite box(univers, NAN, 1, 1, 1);  // an invalid size is traced as an error
    }
    debug = previousLevel;

    std::clearerr(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no SIGPIPE is left pending";
}

}  // namespace
