// Debian's nats-server for tests and benchmarks, run as a child process on
// 127.0.0.1: on a port it picks itself (read from its log) the first time,
// on the same port when restarted, with optional authentication and a
// maximum payload, from a configuration file in a private folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "process.h"
#include "temp_folder.h"

namespace testsupport {

struct NatsServerConfig {
    std::string token;             // clients must give this token
    std::string user;              // or this user
    std::string password;          // with this password
    std::uint64_t maxPayload = 0;  // bytes a message may carry; 0: the server's default (1 MiB)
    // TLS required of clients when certFile is set: the server's certificate
    // and key (PEM files); with clientCaFile, clients must also present a
    // certificate signed by it.
    std::string certFile;
    std::string keyFile;
    std::string clientCaFile;
};

class NatsServer {
  public:
    // Starts the server and waits until it is ready. Null, with `error`
    // saying why (no nats-server, its log), when it does not start.
    static std::unique_ptr<NatsServer> start(const NatsServerConfig& config, std::string& error);

    // Stops the server (SIGTERM, then SIGKILL) and removes its files.
    ~NatsServer();

    NatsServer(const NatsServer&) = delete;
    NatsServer& operator=(const NatsServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "nats://127.0.0.1:PORT" (the client is told to use TLS by its own
    // options)
    std::string url() const;

    // Kills the server at once (SIGKILL) and reaps it: clients see the
    // connection drop as with a crash.
    void kill();

    // Stops the server's process (SIGSTOP) and lets it go on (SIGCONT): its
    // connections stay open while it reads and answers nothing, as a server
    // that is slow.
    void pause();
    void resume();

    // Starts the server again on the same port; false, with `error`, when it
    // does not come up.
    bool restart(std::string& error);

    bool running() const { return process_ && process_->running(); }

  private:
    NatsServer() = default;
    bool launch(const std::string& listen, std::string& error);

    NatsServerConfig config_;
    TempFolder folder_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// The path of nats-server (PATH searched, then /usr/sbin and /usr/bin),
// empty when it is not installed.
std::string natsServerPath();

}  // namespace testsupport
