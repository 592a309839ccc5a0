// WebServer over real sockets on 127.0.0.1: the HTTP answers, the
// handshake's checks, the bounds on clients and on time before the
// handshake, and a client that never reads.
#include <gtest/gtest.h>
#include <poll.h>
#include <quorel/quorel.h>
#include <quorel/web_server.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "page_assets.h"
#include "scenes.h"

using namespace quorel;

namespace {

using namespace std::chrono_literals;

// Reads what the peer sends until it closes, `until` appears, or `wait`
// passes with nothing new.
std::string readSome(int fd, const std::string& until = {}, std::chrono::milliseconds wait = 5000ms) {
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The wait starts again on each turn, so it bounds a silence and not the whole read. A
        // peer that keeps sending without the marker can hold the caller longer.
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return got;
        char buf[65536];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // A close, an error and a timeout all return what was gathered so far, so a caller can't
        // tell them apart from the result.
        if (n <= 0) return got;
        got.append(buf, static_cast<std::size_t>(n));
        // Searches all that was gathered and not just the last piece, because the marker may be
        // split between two reads. Bytes after the marker may be returned too.
        if (!until.empty() && got.find(until) != std::string::npos) return got;
    }
}

// Reads what has come on `fd`, waiting at most 10 ms for something.
std::size_t readAvailable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Zero stands for nothing yet, a close or an error alike. The callers only add up bytes, so
    // they need no more.
    if (poll(&p, 1, 10) <= 0) return 0;
    char buf[65536];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Whether the peer closed `fd` (reading the end of the stream, or a reset)
// within `wait`, whatever it sent before.
bool closedWithin(int fd, std::chrono::milliseconds wait) {
    // A fixed deadline: data that keeps arriving doesn't extend it, unlike the wait in readSome.
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Checked before poll, which takes a negative timeout as no limit. The cast drops
        // fractions, so less than 1 ms left counts as over.
        if (left <= 0ms) return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the deadline decides.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[65536];
        if (recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
}

struct WebServerTest : ::testing::Test {
    World univers{0.0, 0.0, -9.81};
    testsupport::Scene scene;
    std::unique_ptr<WebServer> server;

    void serve(WebServerOptions options = WebServerOptions()) {
        scene = testsupport::buildDemoScene(univers);
        EXPECT_TRUE(univers.step(1).ok());
        options.port = 0;
        server = std::make_unique<WebServer>(univers, options);
        ASSERT_TRUE(server->ok());
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

    // Sends `request` on a new connection and returns everything answered
    // (the server closes after answering with Connection: close), or up to
    // the end of the header when `until` says so.
    std::string exchange(const std::string& request, const std::string& until = {}) {
        // Each exchange has its own connection, closed before returning, so no request sees
        // leftovers of another. The checks are EXPECT because ASSERT can't be used in a function
        // that returns a value.
        const int fd = testsupport::connectLoopback(server->port());
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(testsupport::sendAll(fd, request.data(), request.size()));
        const std::string answer = readSome(fd, until);
        close(fd);
        return answer;
    }

    // `extra` must be whole header lines, each with its own line end, because the blank line that
    // ends the header follows directly. With an empty `extra` the protocol line comes last.
    std::string upgradeRequest(const std::string& extra,
                               const std::string& protocols = "foxglove.websocket.v1") {
        return "GET / HTTP/1.1\r\nHost: " + host() +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: " +
               protocols + "\r\n" + extra + "\r\n";
    }

    // A connection that completed the handshake, or -1.
    int handshake(int receiveBuffer = 0) {
        const int fd = testsupport::connectLoopback(server->port(), receiveBuffer);
        const std::string request = upgradeRequest("");
        if (fd < 0 || !testsupport::sendAll(fd, request.data(), request.size())) return -1;
        // The connection stays open after a successful handshake, so reading stops at the blank
        // line; waiting for a close would cost the full silence timeout.
        const std::string answer = readSome(fd, "\r\n\r\n");
        // A search from the end limited to position 0 is a prefix test. On success the caller owns
        // the descriptor and must close it.
        if (answer.rfind("HTTP/1.1 101", 0) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
};

// A client's text frame (masked with a zero key, as a client must mask).
std::string clientTextFrame(const std::string& text) {
    std::string f;
    // The final-fragment bit 0x80 together with opcode 1, text: the message is a single frame.
    f += static_cast<char>(0x81);
    // Lengths below 126 fit in the second byte beside the mask bit. From 126 on, that byte holds
    // 126 and two more bytes carry the length, high byte first: 300 becomes 0x01 0x2C. This form
    // reaches 65535.
    if (text.size() < 126) {
        f += static_cast<char>(0x80 | text.size());
    } else {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(text.size() >> 8);
        f += static_cast<char>(text.size() & 0xFF);
    }
    // Masking is an XOR with these four bytes, and zeros change nothing, so the text can follow as
    // it is.
    f += std::string(4, '\0');
    return f + text;
}

TEST_F(WebServerTest, HttpAnswersEachRequestAsItShould) {
    serve();
    std::size_t count = 0;
    const web::PageAsset* assets = web::pageAssets(&count);
    const std::string index(reinterpret_cast<const char*>(assets[0].data), assets[0].size);
    const std::string h = "Host: " + host() + "\r\nConnection: close\r\n";
    struct Case {
        std::string what;
        std::string request;
        std::string statusLine;
    } cases[] = {
        {"the page", "GET / HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 200 OK"},
        {"the page by name, with a query", "GET /index.html?x=1 HTTP/1.1\r\n" + h + "\r\n",
         "HTTP/1.1 200 OK"},
        {"an unknown path", "GET /secret HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 404"},
        {"another method", "POST / HTTP/1.1\r\n" + h + "Content-Length: 0\r\n\r\n", "HTTP/1.1 405"},
        {"garbage", "HELLO THERE\r\n\r\n", "HTTP/1.1 400"},
        {"a header past the bound", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 400"},
        {"a foreign Host",
         "GET / HTTP/1.1\r\nHost: evil.example:" + std::to_string(server->port()) + "\r\n\r\n",
         "HTTP/1.1 403"},
        {"no Host", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 403"},
        {"two Host headers, ours first", "GET / HTTP/1.1\r\n" + h + "Host: evil.example\r\n\r\n",
         "HTTP/1.1 400"},
        {"two Host headers, ours last", "GET / HTTP/1.1\r\nHost: evil.example\r\n" + h + "\r\n",
         "HTTP/1.1 400"},
        {"a handshake with two Host headers", upgradeRequest("Host: evil.example\r\n"), "HTTP/1.1 400"},
        {"a foreign Origin", upgradeRequest("Origin: http://evil.example\r\n"), "HTTP/1.1 403"},
        {"no subprotocol of ours", upgradeRequest("", "chat"), "HTTP/1.1 400"},
        {"a handshake", upgradeRequest(""), "HTTP/1.1 101"},
        {"a handshake from its own page", upgradeRequest("Origin: http://" + host() + "\r\n"),
         "HTTP/1.1 101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool upgrade = c.statusLine == "HTTP/1.1 101";
        const std::string answer = exchange(c.request, upgrade ? "\r\n\r\n" : "");
        EXPECT_EQ(answer.substr(0, c.statusLine.size()), c.statusLine) << answer.substr(0, 200);
        if (c.what == "the page") {
            EXPECT_EQ(answer.substr(answer.size() - index.size()), index);
        }
    }
    const std::string sdk = exchange(upgradeRequest("", "foxglove.sdk.v1"), "\r\n\r\n");
    EXPECT_NE(sdk.find("Sec-WebSocket-Protocol: foxglove.sdk.v1\r\n"), std::string::npos);
}

TEST_F(WebServerTest, OnlyTheTimeBeforeTheHandshakeIsBounded) {
    WebServerOptions o;
    o.handshakeTimeout = 300ms;
    serve(o);
    const int silent = testsupport::connectLoopback(server->port());
    ASSERT_GE(silent, 0);
    EXPECT_TRUE(closedWithin(silent, 10000ms));
    close(silent);

    // A client that only listens stays: its statistics go on well past the
    // bound.
    const int listener = handshake();
    ASSERT_GE(listener, 0);
    const std::string subscribe =
        clientTextFrame(R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":2}]})");
    ASSERT_TRUE(testsupport::sendAll(listener, subscribe.data(), subscribe.size()));
    const auto end = std::chrono::steady_clock::now() + 3 * o.handshakeTimeout;
    std::string got;
    while (std::chrono::steady_clock::now() < end) {
        const std::string more = readSome(listener, "\"steps\"", 2000ms);
        ASSERT_FALSE(more.empty()) << "closed, or nothing sent";
        got += more;
    }
    EXPECT_EQ(server->clients(), 1);
    close(listener);
}

TEST_F(WebServerTest, HandshakesBeyondTheClientsAllowedAreRefused) {
    WebServerOptions o;
    o.maxClients = 2;
    serve(o);
    const int a = handshake(), b = handshake();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const std::string third = exchange(upgradeRequest(""));
    EXPECT_EQ(third.substr(0, 12), "HTTP/1.1 503");
    close(a);
    // Once one leaves, a new one is served.
    int c = -1;
    for (int tries = 0; tries < 100 && c < 0; ++tries) c = handshake();
    EXPECT_GE(c, 0);
    close(b);
    close(c);
}

// Connections that stop in the middle of their request header do not lock
// clients out: they are bounded apart from the clients, and the oldest
// makes room for a new connection.
TEST_F(WebServerTest, ConnectionsStoppedMidHeaderDoNotLockClientsOut) {
    serve();
    std::vector<int> stalled;
    const std::string start = "GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Waiting: ";
    for (int i = 0; i < 130; ++i) {
        const int fd = testsupport::connectLoopback(server->port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(testsupport::sendAll(fd, start.data(), start.size()));
        stalled.push_back(fd);
    }
    std::vector<int> clients;
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        const int fd = handshake();
        EXPECT_GE(fd, 0);
        if (fd >= 0) clients.push_back(fd);
    }
    EXPECT_EQ(clients.size(), 24u);
    for (int fd : clients) close(fd);
    for (int fd : stalled) close(fd);
}

// A control client may advertise a few channels, not millions: those
// beyond the bound are refused, one status message each, and their ids
// stay unknown.
TEST_F(WebServerTest, AClientsChannelsAreBounded) {
    WebServerOptions o;
    o.control = true;
    serve(o);
    const int fd = handshake();
    ASSERT_GE(fd, 0);
    std::string channels;
    for (int id = 1; id <= 20; ++id)
        channels += std::string(id > 1 ? "," : "") + R"({"id":)" + std::to_string(id) +
                    R"(,"topic":"/control","encoding":"json","schemaName":"c"})";
    const std::string advertise = clientTextFrame(R"({"op":"advertise","channels":[)" + channels + "]}");
    ASSERT_TRUE(testsupport::sendAll(fd, advertise.data(), advertise.size()));
    const std::string said = readSome(fd, "channel 20 refused");
    EXPECT_NE(said.find("at most 16 client channels are advertised at a time: channel 17 refused"),
              std::string::npos)
        << said.substr(0, 2000);
    EXPECT_NE(said.find("channel 20 refused"), std::string::npos);
    EXPECT_EQ(said.find("channel 16 refused"), std::string::npos);
    close(fd);
}

TEST_F(WebServerTest, APortInUseIsReportedAndNothingServes) {
    serve();
    WebServerOptions o;
    o.port = server->port();
    WebServer second(univers, o);
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.port(), 0);
}

TEST(WebServerSource, ANullSourceIsReportedAndNothingServes) {
    WebServerOptions o;
    o.port = 0;
    WebServer server(std::shared_ptr<StateSource>(), o);
    EXPECT_FALSE(server.ok());
    EXPECT_EQ(server.port(), 0);
    EXPECT_NE(server.error().find("no source"), std::string::npos) << server.error();
}

// A server given a world's source serves its last state once the world is
// gone, and control then does nothing.
TEST_F(WebServerTest, ASourceThatOutlivesItsWorldIsStillServed) {
    WebServerOptions o;
    o.port = 0;
    o.control = true;
    {
        World world(0.0, 0.0, -9.81);
        testsupport::Scene demo = testsupport::buildDemoScene(world);
        ASSERT_TRUE(world.step(2).ok());
        server = std::make_unique<WebServer>(world.source(), o);
        ASSERT_TRUE(server->ok()) << server->error();
    }
    const int fd = handshake();
    ASSERT_GE(fd, 0);
    const std::string subscribe = clientTextFrame(
        R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":1},{"id":2,"channelId":2}]})");
    ASSERT_TRUE(testsupport::sendAll(fd, subscribe.data(), subscribe.size()));
    std::string got;
    for (const char* expected : {"body-1", "\"steps\":2,"}) {
        if (got.find(expected) != std::string::npos) continue;
        got += readSome(fd, expected);
        EXPECT_NE(got.find(expected), std::string::npos) << expected;
    }
    close(fd);
}

TEST(WebServerSlowClient, OneThatNeverReadsLosesUpdatesThenIsClosedAndOthersGoOn) {
    World univers(0.0, 0.0, -9.81);
    testsupport::Scene scene = testsupport::buildPile(univers, 400, 0.2f);
    EXPECT_TRUE(univers.start().ok());
    WebServerOptions o;
    o.rate = 200;
    o.maxQueuedBytes = 64 * 1024;
    o.writeProgressTimeout = 500ms;
    o.port = 0;
    WebServer server(univers, o);
    ASSERT_TRUE(server.ok());
    auto connect = [&](int receiveBuffer) {
        const int fd = testsupport::connectLoopback(server.port(), receiveBuffer);
        const std::string request =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Protocol: foxglove.sdk.v1\r\n\r\n";
        EXPECT_TRUE(testsupport::sendAll(fd, request.data(), request.size()));
        EXPECT_EQ(readSome(fd, "\r\n\r\n").substr(0, 12), "HTTP/1.1 101");
        const std::string subscribe =
            clientTextFrame(R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":1}]})");
        EXPECT_TRUE(testsupport::sendAll(fd, subscribe.data(), subscribe.size()));
        return fd;
    };
    const int stalled = connect(4096);
    const int reader = connect(0);
    // The reader takes the statistics too, which go on once the pile rests.
    const std::string statistics =
        clientTextFrame(R"({"op":"subscribe","subscriptions":[{"id":2,"channelId":2}]})");
    ASSERT_TRUE(testsupport::sendAll(reader, statistics.data(), statistics.size()));
    // The reader reads all along; the stalled one never does.
    std::size_t got = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    auto readerReads = [&](auto until) {
        while (!until() && std::chrono::steady_clock::now() < end) got += readAvailable(reader);
    };
    readerReads([&] { return server.clients() == 2; });
    readerReads([&] { return server.clients() < 2; });
    EXPECT_EQ(server.clients(), 1);
    EXPECT_GT(server.droppedUpdates(), 0u);
    const std::size_t before = got;
    readerReads([&] { return got > before + 1000; });
    EXPECT_GT(got, before + 1000) << "the reader is still served";
    EXPECT_TRUE(closedWithin(stalled, 5000ms));
    close(stalled);
    close(reader);
    univers.stop();
}

}  // namespace
