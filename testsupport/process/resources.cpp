/*
 * Counts this process's descriptors and threads by listing its folders under /proc, and polls a
 * condition until a deadline.
 */
#include "resources.h"

#include <dirent.h>

#include <thread>

namespace testsupport {

namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{5};

// Entries of a /proc folder other than "." and ".."; -1 when it cannot be read.
int countEntries(const char* folder, int* own) {
    DIR* d = opendir(folder);
    if (d == nullptr) return -1;
    if (own != nullptr) *own = dirfd(d);
    int n = 0;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

}  // namespace

int openDescriptorCount() {
    int own = -1;
    const int n = countEntries("/proc/self/fd", &own);
    // The listing's own descriptor was among the entries: 8 counted means 7 held. A failure stays
    // -1.
    return n < 0 ? -1 : n - 1;
}

int threadCount() {
    return countEntries("/proc/self/task", nullptr);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so the condition runs at least once even with a timeout of
        // zero.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

}  // namespace testsupport
