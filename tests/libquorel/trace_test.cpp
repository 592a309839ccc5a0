// Traces written to a standard output whose reader has gone, or that takes
// them only once the program is ending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <quorel/quorel.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "trace/trace_output.h"

using namespace quorel;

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

    const int previousLevel = logLevel();
    setLogHandler(1);
    {
        World univers(0, 0, -9.81);
        Box box(univers, NAN, 1, 1, 1);  // an invalid size is traced as an error
    }
    setLogHandler(previousLevel);
    traceOutputFlush(std::chrono::seconds(10));  // the line meets the closed pipe

    std::clearerr(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no SIGPIPE is left pending";
}

// Reads fd into *text until the end of the stream, or until `until` is
// found when it is not empty; false at the deadline.
bool readUntil(int fd, std::string* text, const std::string& until, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
        if (!until.empty() && text->find(until) != std::string::npos) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return until.empty();
        text->append(buf, static_cast<std::size_t>(n));
    }
}

TEST(Trace, LinesStillQueuedWhenTheProgramEndsAreWrittenBeforeItExits) {
    // Lines that fit the trace buffer, into a pipe of one page read only once
    // the program has queued them all and is returning from main.
    constexpr int LINES = 700;
    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    ASSERT_GT(::fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    const std::string count = std::to_string(LINES);
    char* argv[] = {const_cast<char*>(TRACE_LINES_PROGRAM), const_cast<char*>(count.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, TRACE_LINES_PROGRAM, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    ASSERT_EQ(spawned, 0);
    std::string said, traced;
    const bool queued = readUntil(err[0], &said, "queued\n", std::chrono::seconds(60));
    const bool ended = queued && readUntil(out[0], &traced, "", std::chrono::seconds(60));
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    ::close(err[0]);
    ASSERT_TRUE(queued) << said;
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(traced.find("dropped"), std::string::npos);
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = traced.find("Debug : line ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, std::size_t(LINES));
    const std::string last =
        "line " + std::string(6 - std::to_string(LINES - 1).size(), '0') + std::to_string(LINES - 1) + " of ";
    EXPECT_NE(traced.find(last), std::string::npos) << "the last line";
}

}  // namespace
