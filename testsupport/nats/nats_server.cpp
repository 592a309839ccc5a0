/*
 * Runs nats-server as a child process with a configuration file written for each launch, and
 * learns from its error output when it is ready and which port it took. start() and restart() both
 * go through launch(): the first lets the server choose a port, the second asks for the port read
 * before, so url() stays the same after a successful restart. The signalling methods do nothing
 * while there is no process, as after kill().
 */
#include "nats_server.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace testsupport {

namespace {

// A launch whose ready line has not appeared by then counts as failed.
constexpr auto READY_TIMEOUT = std::chrono::seconds(20);

// A string as the server's configuration format quotes it.
std::string quoted(const std::string& s) {
    // The value a"b\c comes out as "a\"b\\c". Without the backslashes, a quote inside a password
    // would end the string early.
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

}  // namespace

std::string natsServerPath() {
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Added last, so a server found through PATH wins. When PATH is unset the list starts with a
    // colon, and the loop skips the empty entry this gives.
    dirs += ":/usr/sbin:/usr/bin";
    std::stringstream in(dirs);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        if (dir.empty()) continue;
        const std::string p = dir + "/nats-server";
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

std::unique_ptr<NatsServer> NatsServer::start(const NatsServerConfig& config, std::string& error) {
    std::unique_ptr<NatsServer> s(new NatsServer());
    s->config_ = config;
    if (s->folder_.path().empty()) {
        error = "cannot make a folder for nats-server";
        return nullptr;
    }
    // Port -1 asks nats-server for a random free port; launch() reads the real one from the log.
    if (!s->launch("127.0.0.1:-1", error)) return nullptr;
    return s;
}

bool NatsServer::launch(const std::string& listen, std::string& error) {
    const std::string exe = natsServerPath();
    if (exe.empty()) {
        error = "nats-server is not installed (Debian package nats-server)";
        return false;
    }
    std::string conf = "listen: " + quoted(listen) + "\n";
    if (config_.maxPayload) conf += "max_payload: " + std::to_string(config_.maxPayload) + "\n";
    if (!config_.token.empty()) conf += "authorization { token: " + quoted(config_.token) + " }\n";
    if (!config_.user.empty())
        conf += "authorization { user: " + quoted(config_.user) + ", password: " + quoted(config_.password) +
                " }\n";
    if (!config_.certFile.empty()) {
        conf += "tls { cert_file: " + quoted(config_.certFile) + ", key_file: " + quoted(config_.keyFile);
        if (!config_.clientCaFile.empty())
            conf += ", ca_file: " + quoted(config_.clientCaFile) + ", verify: true";
        conf += " }\n";
    }
    // Written again at each launch, because the listen line differs between the first start and a
    // restart.
    const std::string path = folder_.write("nats.conf", conf);
    if (path.empty()) {
        error = "cannot write nats-server's configuration";
        return false;
    }
    process_ = ChildProcess::start({exe, "-c", path});
    if (!process_) {
        error = "cannot start " + exe;
        return false;
    }
    const std::string marker = "Listening for client connections on 127.0.0.1:";
    if (!process_->waitForErrorOutput("Server is ready", READY_TIMEOUT)) {
        // The output is copied into the error before reset() destroys the object that is asked for
        // it.
        error = "nats-server did not become ready: " + process_->errorOutput();
        process_.reset();
        return false;
    }
    // The log is read once, so the line with the port must already be there when the ready line
    // appears.
    const std::string log = process_->errorOutput();
    const std::size_t at = log.find(marker);
    if (at == std::string::npos) {
        error = "nats-server did not say its port: " + log;
        process_.reset();
        return false;
    }
    port_ = static_cast<std::uint16_t>(std::strtoul(log.c_str() + at + marker.size(), nullptr, 10));
    return port_ != 0;
}

NatsServer::~NatsServer() {
    if (process_ && process_->running()) {
        // A paused process does not act on SIGTERM until it is continued, so SIGCONT goes first.
        process_->signal(SIGCONT);
        process_->signal(SIGTERM);
        if (!process_->waitForExit(std::chrono::seconds(5))) process_->signal(SIGKILL);
    }
    process_.reset();
}

std::string NatsServer::url() const {
    return "nats://127.0.0.1:" + std::to_string(port_);
}

void NatsServer::kill() {
    if (!process_) return;
    process_->signal(SIGKILL);
    // Waiting for the exit lets restart() bind the same port without meeting the old process.
    process_->waitForExit(std::chrono::seconds(10));
    process_.reset();
}

void NatsServer::pause() {
    if (process_) process_->signal(SIGSTOP);
}

void NatsServer::resume() {
    if (process_) process_->signal(SIGCONT);
}

bool NatsServer::restart(std::string& error) {
    kill();
    return launch("127.0.0.1:" + std::to_string(port_), error);
}

}  // namespace testsupport
