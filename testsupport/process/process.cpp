/*
 * Runs a program with its standard output and error on pipes, and lets a test wait on what it
 * prints and on its end. Only the reader thread reads the pipes; it appends to two buffers under
 * mutex_, which the wait methods poll with short sleeps until a deadline. Each waitpid goes
 * through reap(), which remembers the result, so signals go out only while the pid is still the
 * child's. The destructor kills and reaps the child, wakes the reader through a third pipe, joins
 * it and then closes the descriptors.
 */
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Leaves fd at -1, so closing it a second time does nothing.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Builds the child's environment: the current one with env's names replaced.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& env) {
    std::vector<std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        // The '=' is part of the comparison: an entry PATH=/x replaces PATH=/bin but leaves
        // PATHEXT=1 alone.
        for (const std::string& o : env)
            if (o.compare(0, name.size() + 1, name + "=") == 0) overridden = true;
        if (!overridden) merged.push_back(entry);
    }
    merged.insert(merged.end(), env.begin(), env.end());
    return merged;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& env) {
    if (argv.empty()) return nullptr;
    int out[2], err[2], stop[2];
    // Close-on-exec keeps these descriptors out of the child's program, which gets only the dup2
    // copies, and out of other children, whose copies of a write end would hold back the end of
    // file.
    if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return nullptr;
    }
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        return nullptr;
    }
    // Everything the child needs is prepared before fork.
    std::vector<std::string> envStrings = mergedEnvironment(env);
    // After fork in a process with threads, the child may only make async-signal-safe calls, so
    // nothing is allocated there. The pointers refer into argv and envStrings, which must stay
    // unchanged until execve.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // Taken before fork, for the child to compare with.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {out[0], out[1], err[0], err[1], stop[0], stop[1]}) ::close(fd);
        return nullptr;
    }
    // The child leaves by _exit, so the parent's exit handlers and unflushed stdio buffers are not
    // run a second time. Status 127 is what a failed execve leaves for waitForExit.
    if (pid == 0) {
        // A test that crashes takes its children with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, no death signal would come; a changed
        // parent pid shows it.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // With the parent's write ends closed, end of file arrives once the child and its descendants
    // have closed theirs.
    std::unique_ptr<ChildProcess> p(new ChildProcess());
    p->pid_ = pid;
    p->outFd_ = out[0];
    p->errFd_ = err[0];
    p->stopFd_[0] = stop[0];
    p->stopFd_[1] = stop[1];
    // Started last, because readLoop uses the descriptors without a lock.
    p->reader_ = std::thread(&ChildProcess::readLoop, p.get());
    return p;
}

ChildProcess::~ChildProcess() {
    if (!reap(WNOHANG)) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
    // A grandchild may still hold the pipes open after the child is dead; without this byte the
    // reader could then block in poll forever.
    if (stopFd_[1] >= 0) {
        const char byte = 0;
        (void)!::write(stopFd_[1], &byte, 1);
    }
    // Joined before the descriptors are closed, so the reader cannot poll a closed or reused
    // number.
    if (reader_.joinable()) reader_.join();
    closeFd(outFd_);
    closeFd(errFd_);
    closeFd(stopFd_[0]);
    closeFd(stopFd_[1]);
}

// Collects both pipes until both end or the destructor asks to stop.
void ChildProcess::readLoop() {
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen) {
        // poll ignores a negative descriptor and gives it revents 0, so a stream that has ended
        // does not make the loop spin.
        pollfd fds[3] = {
            {outOpen ? outFd_ : -1, POLLIN, 0}, {errOpen ? errFd_ : -1, POLLIN, 0}, {stopFd_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents != 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            // A hangup without data also comes here: read returns 0, which marks the stream as
            // ended.
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            if (n <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
                (i == 0 ? outClosed_ : errClosed_) = true;
            } else {
                (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    // Set on every way out of the loop, so that waiters give up at once and not at their deadline.
    std::lock_guard<std::mutex> lock(mutex_);
    outClosed_ = errClosed_ = true;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The text is looked for before the closed flag, so a match in the last bytes counts.
            // Searching the whole buffer also finds text split over two reads.
            if (out_.find(text) != std::string::npos) return true;
            if (outClosed_) return false;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChildProcess::waitForErrorOutput(const std::string& text, std::chrono::milliseconds timeout,
                                      std::size_t from) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // With `from` set to an earlier errorOutput().size(), text printed before that point
            // is not matched again.
            if (err_.size() >= from && err_.find(text, from) != std::string::npos) return true;
            if (errClosed_) return false;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChildProcess::waitForOutputBytes(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (out_.size() >= count) return true;
            if (outClosed_) return false;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string ChildProcess::output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string ChildProcess::errorOutput() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

// With WNOHANG this returns at once, false while the child runs; with 0 it blocks until the end.
// Once collected, the pid may be given to another process, so reaped_ bars further waits and
// kills. The two fields have no lock: callers must not overlap.
bool ChildProcess::reap(int options) {
    if (reaped_) return true;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, options);
    while (r < 0 && errno == EINTR);
    if (r == pid_) {
        reaped_ = true;
        status_ = status;
    }
    return reaped_;
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout, int* status) {
    const auto deadline = Clock::now() + timeout;
    while (!reap(WNOHANG)) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The pipes end once the process and its children have closed them.
    const auto drainDeadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (outClosed_) break;
        }
        if (Clock::now() >= drainDeadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (status != nullptr) *status = status_;
    return true;
}

bool ChildProcess::running() {
    return !reap(WNOHANG);
}

void ChildProcess::signal(int sig) {
    // A child that ends just after this check stays a zombie until reaped, so the pid cannot yet
    // belong to another process.
    if (!reap(WNOHANG)) ::kill(pid_, sig);
}

bool waitForPort(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Each attempt takes a new socket, because the state of one whose connect failed is
        // unspecified. A successful probe is a real connection that the server sees open and
        // close.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace testsupport
