// A child process for process-level tests: started with its standard output
// and error captured through pipes, waited on by event (text printed, exit)
// with deadlines, and never left behind (the destructor kills and reaps it).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ChildProcess {
  public:
    // Starts argv[0] (a path) with argv, the current environment plus env
    // ("NAME=value" entries, overriding). Returns null when it cannot start.
    // The child is killed when the thread that started it ends, so start
    // children from a thread that outlives them (a test's main thread).
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env = {});

    // Kills the process if it still runs, reaps it and closes the pipes.
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Waits until the captured standard output holds text. Returns false at the
    // deadline or when the output ended without it.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);

    // Waits until the captured standard error holds text at or after byte
    // `from`. Returns false at the deadline or when the error output ended
    // without it.
    bool waitForErrorOutput(const std::string& text, std::chrono::milliseconds timeout, std::size_t from = 0);

    // Waits until standard output holds at least count bytes.
    bool waitForOutputBytes(std::size_t count, std::chrono::milliseconds timeout);

    // Everything captured so far, as raw bytes.
    std::string output() const;
    std::string errorOutput() const;

    // Waits for the process to end. Returns false at the deadline; otherwise
    // stores the waitpid status (WIFEXITED/WEXITSTATUS apply) when status is
    // not null. Once ended, output() holds all the process wrote.
    bool waitForExit(std::chrono::milliseconds timeout, int* status = nullptr);

    // True while the process has not ended.
    bool running();

    // Sends a signal (default SIGTERM).
    void signal(int sig);

  private:
    ChildProcess() = default;
    void readLoop();
    bool reap(int options);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int stopFd_[2] = {-1, -1};
    bool reaped_ = false;
    int status_ = 0;
    mutable std::mutex mutex_;
    std::string out_;
    std::string err_;
    bool outClosed_ = false;
    bool errClosed_ = false;
    std::thread reader_;
};

// Waits until a TCP connection to 127.0.0.1:port is accepted.
bool waitForPort(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace testsupport
