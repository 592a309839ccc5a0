// A universe, a scene and a server on 127.0.0.1 with a free port, for tests
// that talk to the server through real sockets.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "quorel.h"
#include "scenes.h"
#include "viewer_peer.h"

// Number of descriptors the process has open.
inline int openDescriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// Waits until done() holds, checking every few milliseconds. Returns false
// at the deadline.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ServingTest : public ::testing::Test {
  protected:
    std::unique_ptr<UniversSimple> univers = std::make_unique<UniversSimple>(0.0, 0.0, -9.81);
    std::unique_ptr<Serveur> serveur;

    // Options of a server reached only through 127.0.0.1.
    static ServeurOptions loopback() {
        ServeurOptions o;
        o.bindAddress = "127.0.0.1";
        return o;
    }

    // Starts serving with `threads` serving threads and `options`.
    void serve(const ServeurOptions& options = loopback(), int threads = 2) {
        serveur = std::make_unique<Serveur>(*univers, 0, threads, options);
        ASSERT_TRUE(serveur->listening());
        ASSERT_NE(serveur->port(), 0);
    }

    std::uint16_t port() const { return serveur->port(); }
};
