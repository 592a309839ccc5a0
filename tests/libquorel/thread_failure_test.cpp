// When the system cannot make another thread, the library says so through
// its results instead of ending the process.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <quorel/quorel.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

using namespace quorel;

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
             World u(0, 0, -9.81);
             Box b(u, 0.4f, 0.4f, 0.4f, 1);
             if (!leaveNoRoomForAThread()) return 10;
             if (u.start().ok() || u.started()) return 11;
             return u.step(1).ok() ? 0 : 12;  // still usable in the caller's thread
         }},
        {"serving threads",
         [] {
             World u(0, 0, -9.81);
             Box b(u, 0.4f, 0.4f, 0.4f, 1);
             if (!leaveNoRoomForAThread()) return 10;
             ServerOptions options;
             options.port = 0;
             Server s(u, options);
             return s.ok() ? 11 : 0;
         }},
        {"a viewer's thread",
         [] {
             World u(0, 0, -9.81);
             Box b(u, 0.4f, 0.4f, 0.4f, 1);
             ServerOptions options;
             options.bindAddress = "127.0.0.1";
             options.port = 0;
             Server s(u, options);
             if (!s.ok()) return 10;
             if (!leaveNoRoomForAThread()) return 11;
             // The viewer is closed at once, and the server goes on.
             const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_in a{};
             a.sin_family = AF_INET;
             a.sin_port = htons(s.port());
             a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 12;
             char byte;
             const ssize_t n = recv(fd, &byte, 1, 0);
             close(fd);
             return n == 0 && s.ok() && s.viewers() == 0 ? 0 : 13;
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
