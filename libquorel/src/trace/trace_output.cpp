#include "trace/trace_output.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace quorel {

namespace {

using Clock = std::chrono::steady_clock;

// The writer hands the output at most this much at once: no more than a pipe
// that polls writable takes without blocking (PIPE_BUF).
constexpr std::size_t BATCH_MAX = 4096;

// Waits for the output are cut in slices this long, so that a stop request
// is seen soon.
constexpr int POLL_SLICE_MS = 50;

// How long a caller writing its own line (no writing thread) waits for the
// output before the line is lost.
constexpr std::chrono::milliseconds DIRECT_WAIT{100};

// Takes back a SIGPIPE raised in this thread by a write to a closed pipe,
// when this thread blocks it.
void takeBackSigpipe() {
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&pending, SIGPIPE)) return;
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    const timespec zero{0, 0};
    sigtimedwait(&pipeOnly, nullptr, &zero);
}

// Writes the n bytes at p to standard output, waiting for it to take them
// in slices, until `stop` is set or `until` passes. Returns false when the
// bytes could not all be written (an error, a closed pipe, a stop or the
// time); the rest is then lost. The calling thread must block SIGPIPE.
bool writeOut(const char* p, std::size_t n, const std::atomic<bool>* stop, Clock::time_point until) {
    while (n > 0) {
        if ((stop && stop->load()) || Clock::now() >= until) return false;
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        const int ready = poll(&out, 1, POLL_SLICE_MS);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        if (out.revents & (POLLERR | POLLNVAL)) return false;
        const ssize_t k = write(STDOUT_FILENO, p, n);
        if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (k <= 0) {
            takeBackSigpipe();
            return false;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// A line written by its caller, waiting at most DIRECT_WAIT. A standard
// output whose reader has gone loses the line instead of ending the process:
// SIGPIPE is blocked in this thread for the write, and one it raised is taken
// back before the mask is restored. No process-wide state changes.
void writeDirectly(const char* line, std::size_t n) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    writeOut(line, n, nullptr, Clock::now() + DIRECT_WAIT);
    if (!sigismember(&previous, SIGPIPE)) takeBackSigpipe();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The buffer of lines not yet written (a ring of whole lines) and the thread
// that writes them. Lives in static storage and is never destroyed, so that
// a trace from a thread still running while the program ends finds it.
class Output {
  public:
    void write(const char* line, std::size_t n);
    bool flush(std::chrono::milliseconds wait);
    void shutdown();
    void forgetAfterFork();

  private:
    bool startLocked();
    static void* run(void* self);
    void writeBatches();
    std::size_t lineLengthAt(std::size_t at) const;
    void copyOut(std::size_t at, char* out, std::size_t n) const;
    void dropOldestLocked();

    std::mutex lock_;
    std::condition_variable queued_;   // lines came, or the writer is to stop
    std::condition_variable written_;  // the writer finished a batch
    char ring_[TRACE_OUTPUT_CAPACITY];
    std::size_t head_ = 0;  // first byte of the oldest line
    std::size_t size_ = 0;  // bytes of lines held
    std::uint64_t dropped_ = 0;
    bool running_ = false;  // the writer thread exists
    bool waiting_ = false;  // it waits for lines
    bool busy_ = false;     // it writes a batch taken from the ring
    bool shut_ = false;     // no writer any more: callers write their lines
    std::atomic<bool> stopping_{false};
    pthread_t thread_{};
};

alignas(Output) unsigned char outputStorage[sizeof(Output)];
std::atomic<bool> outputMade{false};

void afterForkInChild();

Output& output() {
    static Output* made = [] {
        Output* o = new (outputStorage) Output();
        pthread_atfork(nullptr, nullptr, afterForkInChild);
        outputMade.store(true);
        return o;
    }();
    return *made;
}

void afterForkInChild() {
    if (outputMade.load()) output().forgetAfterFork();
}

std::size_t Output::lineLengthAt(std::size_t at) const {
    const std::size_t first = std::min(size_, TRACE_OUTPUT_CAPACITY - at);
    if (const void* nl = std::memchr(ring_ + at, '\n', first))
        return static_cast<const char*>(nl) - (ring_ + at) + 1;
    if (const void* nl = std::memchr(ring_, '\n', size_ - first))
        return first + (static_cast<const char*>(nl) - ring_) + 1;
    return size_;
}

void Output::copyOut(std::size_t at, char* out, std::size_t n) const {
    const std::size_t first = std::min(n, TRACE_OUTPUT_CAPACITY - at);
    std::memcpy(out, ring_ + at, first);
    std::memcpy(out + first, ring_, n - first);
}

void Output::dropOldestLocked() {
    const std::size_t n = lineLengthAt(head_);
    head_ = (head_ + n) % TRACE_OUTPUT_CAPACITY;
    size_ -= n;
    ++dropped_;
}

bool Output::startLocked() {
    // The writer blocks every signal: the program's signals go to its own
    // threads, and a closed pipe's SIGPIPE stays with the writer.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    running_ = pthread_create(&thread_, nullptr, &Output::run, this) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return running_;
}

void Output::write(const char* line, std::size_t n) {
    n = std::min(n, TRACE_OUTPUT_LINE_MAX);
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!shut_ && (running_ || startLocked())) {
            while (TRACE_OUTPUT_CAPACITY - size_ < n) dropOldestLocked();
            const std::size_t at = (head_ + size_) % TRACE_OUTPUT_CAPACITY;
            const std::size_t first = std::min(n, TRACE_OUTPUT_CAPACITY - at);
            std::memcpy(ring_ + at, line, first);
            std::memcpy(ring_, line + first, n - first);
            size_ += n;
            if (waiting_) queued_.notify_one();
            return;
        }
    }
    writeDirectly(line, n);
}

void* Output::run(void* self) {
    static_cast<Output*>(self)->writeBatches();
    return nullptr;
}

// Takes whole lines from the ring into a batch, the count of lines dropped
// first when there is one, and writes the batch with the lock released.
void Output::writeBatches() {
    char batch[BATCH_MAX];
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        while (size_ == 0 && dropped_ == 0 && !stopping_.load()) {
            waiting_ = true;
            queued_.wait(hold);
            waiting_ = false;
        }
        if (stopping_.load()) return;
        std::size_t used = 0;
        if (dropped_ > 0) {
            used = static_cast<std::size_t>(std::snprintf(batch, sizeof batch,
                                                          "Debug : %llu trace lines dropped\n",
                                                          static_cast<unsigned long long>(dropped_)));
            dropped_ = 0;
        }
        while (size_ > 0) {
            const std::size_t n = lineLengthAt(head_);
            if (used + n > sizeof batch) break;
            copyOut(head_, batch + used, n);
            used += n;
            head_ = (head_ + n) % TRACE_OUTPUT_CAPACITY;
            size_ -= n;
        }
        busy_ = true;
        hold.unlock();
        writeOut(batch, used, &stopping_, Clock::time_point::max());
        hold.lock();
        busy_ = false;
        written_.notify_all();
    }
}

bool Output::flush(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!running_) return size_ == 0;
    return written_.wait_for(hold, wait, [this] { return size_ == 0 && dropped_ == 0 && !busy_; });
}

void Output::shutdown() {
    flush(TRACE_OUTPUT_FLUSH_WAIT);
    {
        std::lock_guard<std::mutex> hold(lock_);
        shut_ = true;
        if (!running_) return;
        stopping_.store(true);
        queued_.notify_one();
    }
    pthread_join(thread_, nullptr);
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
}

// In a child made by fork: the writer thread is the parent's and the lines
// held are the parent's to write. The lock and conditions are made anew, as
// the child has none of the threads that held or waited on them.
void Output::forgetAfterFork() {
    new (&lock_) std::mutex();
    new (&queued_) std::condition_variable();
    new (&written_) std::condition_variable();
    head_ = size_ = 0;
    dropped_ = 0;
    running_ = waiting_ = busy_ = false;
    stopping_.store(false);
}

// Flushes and stops the writer when the library is unloaded or the program
// exits. Made at load, before any object of the program, so it runs after
// every one of them is gone.
struct ShutdownAtUnload {
    ~ShutdownAtUnload() {
        if (outputMade.load()) output().shutdown();
    }
} shutdownAtUnload;

}  // namespace

void traceOutputWrite(const char* line, std::size_t n) {
    output().write(line, n);
}

bool traceOutputFlush(std::chrono::milliseconds wait) {
    return !outputMade.load() || output().flush(wait);
}

void traceOutputShutdown() {
    if (outputMade.load()) output().shutdown();
}

}  // namespace quorel
