// A universe, a scene and a server on 127.0.0.1 with a free port, for tests
// that talk to the server through real sockets.
#pragma once

#include <gtest/gtest.h>
#include <quorel/quorel.h>

#include <chrono>
#include <memory>
#include <thread>

#include "resources.h"
#include "scenes.h"
#include "viewer_peer.h"

using namespace quorel;

using testsupport::openDescriptorCount;
using testsupport::waitUntil;

class ServingTest : public ::testing::Test {
  protected:
    std::unique_ptr<World> univers = std::make_unique<World>(0.0, 0.0, -9.81);
    std::unique_ptr<Server> serveur;

    // Options of a server reached only through 127.0.0.1.
    static ServerOptions loopback() {
        ServerOptions o;
        o.port = 0;
        o.bindAddress = "127.0.0.1";
        return o;
    }

    // Starts serving with `options`.
    void serve(ServerOptions options = loopback()) {
        options.port = 0;
        serveur = std::make_unique<Server>(*univers, options);
        ASSERT_TRUE(serveur->ok());
        ASSERT_NE(serveur->port(), 0);
    }

    std::uint16_t port() const { return serveur->port(); }
};
