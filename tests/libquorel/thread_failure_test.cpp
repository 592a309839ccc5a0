// When the system cannot make another thread, the library says so through
// its results instead of ending the process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "quorel.h"

namespace {

// Pages of address space the process holds now.
long mappedPages() {
    long pages = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    if (std::fscanf(f, "%ld", &pages) != 1) pages = -1;
    std::fclose(f);
    return pages;
}

// Leaves the process a little address space beyond what it holds, far less
// than a thread's stack.
bool leaveNoRoomForAThread() {
    const long pages = mappedPages();
    if (pages <= 0) return false;
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (1u << 20);
    const rlimit r{limit, limit};
    return setrlimit(RLIMIT_AS, &r) == 0;
}

// Runs `body` in a child process whose address space cannot hold one more
// thread once `body` calls leaveNoRoomForAThread(); the child's exit status
// is body's result. Returns the wait status.
int inChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(ThreadFailure, LibraryReportsThreadsItCannotMakeAndGoesOn) {
    struct Case {
        const char* name;
        std::function<int()> body;
    } cases[] = {
        {"simulation thread",
         [] {
             UniversSimple u(0, 0, -9.81);
             Boite b(u, 0.4f, 0.4f, 0.4f, 1);
             if (!leaveNoRoomForAThread()) return 10;
             u.start();
             if (u.started()) return 11;
             return u.advance(1) ? 0 : 12;  // still usable in the caller's thread
         }},
        {"serving threads",
         [] {
             UniversSimple u(0, 0, -9.81);
             Boite b(u, 0.4f, 0.4f, 0.4f, 1);
             if (!leaveNoRoomForAThread()) return 10;
             Serveur s(u, 0, 5);
             return s.listening() ? 11 : 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = inChild(c.body);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
