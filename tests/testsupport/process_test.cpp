/*
 * Runs real child programs through ChildProcess and checks their captured streams, exit status,
 * waits with a deadline, and that destroying the object ends a child that still runs.
 */
#include "process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

TEST(ChildProcess, CapturesOutputAndExitStatus) {
    // The octal escape \351 is the single byte 0xe9, so the output must come back as raw bytes.
    auto p = ChildProcess::start({"/bin/sh", "-c", "printf 'caf\\351\\n'; echo oops >&2; exit 3"});
    ASSERT_TRUE(p);
    int status = 0;
    ASSERT_TRUE(p->waitForExit(10s, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(p->output(), "caf\xe9\n");
    EXPECT_EQ(p->errorOutput(), "oops\n");
}

TEST(ChildProcess, WaitsForTextAndKillsWhatRunsOn) {
    auto p = ChildProcess::start({"/bin/sh", "-c", "echo ready; exec sleep 1000"}, {"QUOREL_X=1"});
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->waitForOutput("ready", 10s));
    EXPECT_FALSE(p->waitForOutput("never", 50ms));
    EXPECT_TRUE(p->running());
    const pid_t pid = p->pid();
    p.reset();
    // Signal 0 only asks whether the pid exists. A killed child that nobody waited for would still
    // count.
    EXPECT_EQ(::kill(pid, 0), -1) << "the process was reaped";
}

TEST(ChildProcess, MissingProgramEndsWithStatus127) {
    auto p = ChildProcess::start({"/nonexistent/program"});
    ASSERT_TRUE(p);
    int status = 0;
    ASSERT_TRUE(p->waitForExit(10s, &status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

}  // namespace
