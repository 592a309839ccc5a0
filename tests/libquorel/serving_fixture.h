// A universe, a scene and a server on 127.0.0.1 with a free port, for tests
// that talk to the server through real sockets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "quorel.h"
#include "resources.h"
#include "scenes.h"
#include "viewer_peer.h"

using testsupport::openDescriptorCount;
using testsupport::waitUntil;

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

    // Starts serving with `options`.
    void serve(const ServeurOptions& options = loopback()) {
        serveur = std::make_unique<Serveur>(*univers, 0, 1, options);
        ASSERT_TRUE(serveur->listening());
        ASSERT_NE(serveur->port(), 0);
    }

    std::uint16_t port() const { return serveur->port(); }
};
