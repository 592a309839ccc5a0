// What this process holds right now, for tests that check nothing is left
// behind, and waiting on a condition with a deadline.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Open file descriptors of this process (entries of /proc/self/fd, less the
// one used to list them); -1 when they cannot be listed.
int openDescriptorCount();

// Threads of this process (entries of /proc/self/task); -1 when unknown.
int threadCount();

// Checks `condition` every few milliseconds until it holds or `timeout`
// passes (ten seconds unless given). Returns whether it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testsupport
