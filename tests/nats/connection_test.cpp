// The connection against a real nats-server that each test starts on
// 127.0.0.1 and a port of its own: publishing and subscribing, requests,
// bodies in pieces, authentication, the server going away and coming back.
#include "connection.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "nats_server.h"
#include "process.h"
#include "settings.h"
#include "subjects.h"
#include "temp_folder.h"

using namespace quorel::nats;
using testsupport::NatsServer;
using testsupport::NatsServerConfig;

namespace {

// Generous bounds for events that come in milliseconds; never a measure.
constexpr auto EVENT_TIMEOUT = std::chrono::seconds(20);

// Starts a server, or records the error as a test failure and returns null. It cannot use ASSERT,
// which needs a function returning void, so each caller asserts the pointer before using it.
std::unique_ptr<NatsServer> startServer(const NatsServerConfig& config = {}) {
    std::string error;
    auto server = NatsServer::start(config, error);
    EXPECT_TRUE(server) << error;
    return server;
}

ConnectionOptions optionsFor(const NatsServer& server) {
    ConnectionOptions o;
    o.servers = {server.url()};
    // Short, so that tests which kill and restart a server wait little for the client's next try.
    o.reconnectWait = std::chrono::milliseconds(50);
    return o;
}

// Opens a connection that is expected to succeed; a failure is recorded here and the result still
// has to be checked for null. Tests that expect a refusal call Connection::open themselves.
std::unique_ptr<Connection> connect(const ConnectionOptions& o, Connection::StateHandler onState = {}) {
    quorel::Status s;
    auto c = Connection::open(o, s, std::move(onState));
    EXPECT_TRUE(s.ok()) << s.message();
    return c;
}

// Messages a subscription received, waited for by count.
class Inbox {
  public:
    Connection::MessageHandler handler() {
        return [this](Message&& m) {
            // Messages arrive on another thread while the test thread waits or reads, so each
            // access to messages_ takes the lock.
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(std::move(m));
            changed_.notify_all();
        };
    }
    // Waits until n messages have come in all, counted from the inbox's creation: after
    // waitFor(1), the next message is awaited with waitFor(2). Messages that came before the call
    // count, as the condition is tested before sleeping. False after EVENT_TIMEOUT.
    bool waitFor(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, EVENT_TIMEOUT, [&] { return messages_.size() >= n; });
    }
    // Returns a copy made under the lock, so the caller can walk it while more messages arrive.
    std::vector<Message> messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // In order of arrival and never emptied, which the counting in waitFor depends on.
    std::vector<Message> messages_;
};

// State changes reported, waited for by count of a state.
class States {
  public:
    Connection::StateHandler handler() {
        return [this](const StateChange& c) {
            std::lock_guard<std::mutex> lock(mutex_);
            changes_.push_back(c);
            changed_.notify_all();
        };
    }
    // Counts the reports of s in the whole history, not the present state, so a state that was
    // entered and left again before the call is still seen.
    bool waitFor(State s, std::size_t n = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, EVENT_TIMEOUT, [&] {
            std::size_t k = 0;
            // The comparison adds 1 for a matching report and 0 for another.
            for (const StateChange& c : changes_) k += c.state == s;
            return k >= n;
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StateChange> changes_;
};

// A body whose pattern does not repeat every 256 bytes: i / 251 shifts it slowly, so byte 0 is 0
// but byte 256 is (1792 + 1) & 0xff = 1. Pieces that are swapped, lost or doubled therefore change
// the result, even when their size is a multiple of 256.
std::string bodyOf(std::size_t n) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return b;
}

}  // namespace

TEST(NatsConnection, PublishedMessagesReachASubscriberInOrder) {
    auto server = startServer();
    ASSERT_TRUE(server);
    auto publisher = connect(optionsFor(*server));
    auto subscriber = connect(optionsFor(*server));
    ASSERT_TRUE(publisher && subscriber);
    Inbox inbox;
    // The test counts on the server knowing the subscription once this returns: core NATS does not
    // keep messages for subscribers that come later.
    ASSERT_TRUE(subscriber->subscribe("quorel.test.frames", inbox.handler()).ok());
    const int n = 200;
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(publisher->publish("quorel.test.frames", "m" + std::to_string(i)));
    // Asserted before the loop below, which indexes got up to n - 1.
    ASSERT_TRUE(inbox.waitFor(n));
    const std::vector<Message> got = inbox.messages();
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(got[i].subject, "quorel.test.frames");
        EXPECT_EQ(got[i].data, "m" + std::to_string(i));
    }
    const PublishStatistics s = publisher->statistics();
    EXPECT_EQ(s.sent, static_cast<std::uint64_t>(n));
    EXPECT_EQ(s.dropped + s.failed, 0u);
    // 1 MiB, the limit nats-server has by default.
    EXPECT_EQ(publisher->maxPayload(), 1u << 20);
}

TEST(NatsConnection, ARequestIsAnswered) {
    auto server = startServer();
    ASSERT_TRUE(server);
    auto responder = connect(optionsFor(*server));
    auto requester = connect(optionsFor(*server));
    ASSERT_TRUE(responder && requester);
    // The handler answers through the connection that holds it, so it takes a plain pointer;
    // ownership stays with responder.
    Connection* r = responder.get();
    ASSERT_TRUE(responder
                    ->subscribe("quorel.test.keyframe",
                                [r](Message&& m) { r->publish(m.reply, "answer to " + m.data); })
                    .ok());
    Message reply;
    const quorel::Status s = requester->request("quorel.test.keyframe", "please", EVENT_TIMEOUT, reply);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(reply.data, "answer to please");

    // Nobody answers on another subject: said at once, not after the wait.
    const quorel::Status none = requester->request("quorel.other.keyframe", "", EVENT_TIMEOUT, reply);
    EXPECT_FALSE(none.ok());
    EXPECT_NE(none.message().find("quorel.other.keyframe"), std::string::npos) << none.message();
}

TEST(NatsConnection, BodiesLargerThanTheServersPayloadGoInPiecesAndAreRebuilt) {
    NatsServerConfig config;
    // A small limit, so that the body below needs many pieces.
    config.maxPayload = 16384;
    auto server = startServer(config);
    ASSERT_TRUE(server);
    Subjects subjects;
    ASSERT_TRUE(subjectsFor("pieces", subjects).ok());
    auto publisher = connect(optionsFor(*server));
    auto relay = connect(optionsFor(*server));
    ASSERT_TRUE(publisher && relay);
    // The limit is the server's own, learnt on connecting, and not a constant of the client.
    EXPECT_EQ(publisher->maxPayload(), 16384u);
    // 1,760,000 bytes. At 16384 a message that is more than 107 full payloads, so at least 108
    // pieces.
    const std::string keyframe = bodyOf(10000 * 176);

    // Answered to a keyframe request, in pieces to the request's inbox.
    Connection* p = publisher.get();
    Envelope e;
    e.kind = Kind::KEYFRAME;
    e.sequence = 41;
    e.simulatedTime = 2.5;
    ASSERT_TRUE(
        publisher->subscribe(subjects.keyframe, [&, p](Message&& m) { p->publishBody(m.reply, e, keyframe); })
            .ok());
    Reassembler answer;
    // One request, answered by many messages: requestBody gathers them in answer until the body is
    // whole or the time is up.
    const quorel::Status s = relay->requestBody(subjects.keyframe, "", EVENT_TIMEOUT, answer);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(answer.body(), keyframe);
    EXPECT_EQ(answer.envelope().sequence, 41u);
    EXPECT_EQ(answer.envelope().simulatedTime, 2.5);

    // Published on the frames subject, between small frames.
    std::mutex mutex;
    std::condition_variable changed;
    // Kept across messages, because the pieces of one body arrive as separate calls of the
    // handler.
    Reassembler frames;
    std::vector<std::pair<std::uint64_t, std::string>> bodies;
    ASSERT_TRUE(relay
                    ->subscribe(subjects.frames,
                                [&](Message&& m) {
                                    std::lock_guard<std::mutex> lock(mutex);
                                    // A small body completes with its single message, the keyframe
                                    // only with its last piece. Envelope and body are taken at
                                    // once, under the same lock, before the next message is added.
                                    if (frames.add(reinterpret_cast<const std::uint8_t*>(m.data.data()),
                                                   m.data.size()) == Reassembler::COMPLETE)
                                        bodies.emplace_back(frames.envelope().sequence, frames.body());
                                    changed.notify_all();
                                })
                    .ok());
    Envelope f;
    f.sequence = 42;
    ASSERT_TRUE(publisher->publishBody(subjects.frames, f, "small"));
    // The keyframe handler holds e by reference, but its one request has been answered above. Only
    // the number changes here; kind and time stay.
    e.sequence = 43;
    ASSERT_TRUE(publisher->publishBody(subjects.frames, e, keyframe));
    f.sequence = 44;
    ASSERT_TRUE(publisher->publishBody(subjects.frames, f, "after"));
    // Held to the end of the test, so bodies and frames can be read below without the handler
    // changing them.
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, EVENT_TIMEOUT, [&] { return bodies.size() >= 3; }));
    EXPECT_EQ(bodies[0], std::make_pair(std::uint64_t{42}, std::string("small")));
    EXPECT_EQ(bodies[1].first, 43u);
    // Compared outside EXPECT_EQ, which would print both bodies on a mismatch.
    EXPECT_TRUE(bodies[1].second == keyframe);
    EXPECT_EQ(bodies[2], std::make_pair(std::uint64_t{44}, std::string("after")));
    // The small bodies on either side did not make the reassembler give up the one in pieces.
    EXPECT_EQ(frames.abandoned(), 0u);
}

TEST(NatsConnection, TokensAndPasswordsAreCheckedByTheServer) {
    testsupport::TempFolder dir;
    // A server's demands, the files and user the client is given, and whether the two should
    // match.
    struct Case {
        const char* what;
        NatsServerConfig server;
        std::string tokenFile, user, passwordFile;
        bool accepted;
    };
    NatsServerConfig token;
    token.token = "t0ken-for-tests";
    NatsServerConfig password;
    password.user = "relay";
    password.password = "pa55word";
    // The files end in a newline that the server's secrets lack, so the accepted rows also show
    // that reading a secret drops it. The "wrong user" row reuses the file "pw" written by the
    // "right password" row, which works because the rows of a braced list are evaluated in order.
    const std::vector<Case> cases = {
        {"right token", token, dir.write("token", "t0ken-for-tests\n"), "", "", true},
        {"wrong token", token, dir.write("bad-token", "guess\n"), "", "", false},
        {"no token", token, "", "", "", false},
        {"right password", password, "", "relay", dir.write("pw", "pa55word\n"), true},
        {"wrong password", password, "", "relay", dir.write("bad-pw", "pa55wort\n"), false},
        {"wrong user", password, "", "viewer", dir.file("pw"), false},
        {"no password", password, "", "", "", false},
    };
    for (const Case& c : cases) {
        auto server = startServer(c.server);
        ASSERT_TRUE(server);
        CommandLine cl;
        cl.servers = {server->url()};
        cl.tokenFile = c.tokenFile;
        cl.user = c.user;
        cl.passwordFile = c.passwordFile;
        ConnectionOptions o = optionsFor(*server);
        // Must succeed in the refused rows too, so that the refusal comes from the server and not
        // from reading the files.
        ASSERT_TRUE(readSecrets(cl, o.secrets).ok()) << c.what;
        quorel::Status s;
        auto conn = Connection::open(o, s);
        EXPECT_EQ(s.ok(), c.accepted) << c.what << ": " << s.message();
        EXPECT_EQ(conn != nullptr, c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_NE(s.message().find("cannot connect to " + server->url()), std::string::npos)
                << s.message();
            // Without its first letter the word matches in either case, "Authorization" or
            // "authorization".
            EXPECT_NE(s.message().find("uthoriz"), std::string::npos) << c.what << ": " << s.message();
            continue;
        }
        // An accepted connection must also carry data; it receives its own message, as NATS
        // delivers to the publisher's own subscriptions.
        Inbox inbox;
        ASSERT_TRUE(conn->subscribe("quorel.auth.frames", inbox.handler()).ok());
        ASSERT_TRUE(conn->publish("quorel.auth.frames", "hello"));
        ASSERT_TRUE(inbox.waitFor(1)) << c.what;
    }
}

TEST(NatsConnection, TheServerKilledAndRestartedIsReportedAndServesAgain) {
    auto server = startServer();
    ASSERT_TRUE(server);
    // Declared before the connections and so destroyed after them, since their handlers write to
    // these objects.
    States states, publisherStates;
    auto publisher = connect(optionsFor(*server), publisherStates.handler());
    auto relay = connect(optionsFor(*server), states.handler());
    ASSERT_TRUE(publisher && relay);
    Inbox inbox;
    ASSERT_TRUE(relay->subscribe("quorel.restart.frames", inbox.handler()).ok());
    ASSERT_TRUE(publisher->publish("quorel.restart.frames", "before"));
    ASSERT_TRUE(inbox.waitFor(1));

    // Taken before the kill, so the time reported for the disconnection cannot be earlier. It is
    // the system clock because it is compared with StateChange::at.
    const auto killedAt = std::chrono::system_clock::now();
    server->kill();
    // The client notices the loss on its own thread, so connected() is only meaningful after this
    // wait.
    ASSERT_TRUE(states.waitFor(State::DISCONNECTED));
    EXPECT_FALSE(relay->connected());
    std::string error;
    ASSERT_TRUE(server->restart(error)) << error;
    ASSERT_TRUE(states.waitFor(State::RECONNECTED));
    EXPECT_TRUE(relay->connected());

    // The subscription is the server's again once the relay's client has
    // flushed after reconnecting; the publisher reconnects on its own.
    ASSERT_TRUE(publisherStates.waitFor(State::RECONNECTED));
    ASSERT_TRUE(relay->flush(EVENT_TIMEOUT).ok());
    ASSERT_TRUE(publisher->publish("quorel.restart.frames", "after"));
    // Two in all: "before" is still in the inbox.
    ASSERT_TRUE(inbox.waitFor(2));
    EXPECT_EQ(inbox.messages()[1].data, "after");

    const std::vector<StateChange> changes = relay->stateChanges();
    // Guards the indexing below; the order must be connected, disconnected, reconnected, and later
    // entries are allowed.
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes[0].state, State::CONNECTED);
    EXPECT_EQ(changes[0].url, server->url());
    EXPECT_EQ(changes[1].state, State::DISCONNECTED);
    EXPECT_GE(changes[1].at, killedAt);
    EXPECT_EQ(changes[2].state, State::RECONNECTED);
    EXPECT_EQ(changes[2].url, server->url());
    EXPECT_GE(changes[2].at, changes[1].at);

    relay->stop();
    // Read without waiting, so stop() must have recorded the closing by the time it returns.
    EXPECT_EQ(relay->stateChanges().back().state, State::CLOSED);
}

TEST(NatsConnection, PublishingNeverWaitsWhenTheServerIsGoneAndCountsWhatIsLost) {
    auto server = startServer();
    ASSERT_TRUE(server);
    States states;
    ConnectionOptions o = optionsFor(*server);
    // Both limits are far below what is published, so messages have to be lost and the counts can
    // be checked.
    o.queueMessages = 64;
    o.reconnectBufferBytes = 16 * 1024;
    auto publisher = connect(o, states.handler());
    ASSERT_TRUE(publisher);
    server->kill();
    // Publishing starts only once the loss is known; until then the client could still write to
    // the socket, and more than its reconnect buffer would count as sent.
    ASSERT_TRUE(states.waitFor(State::DISCONNECTED));
    const int n = 5000;
    const std::string frame(1024, 'f');
    std::uint64_t refused = 0;
    // publish returns false for a message it refuses, and the number of refusals must equal the
    // dropped count.
    for (int i = 0; i < n; ++i) refused += !publisher->publish("quorel.gone.frames", frame);
    // Until the queue is empty some messages are neither sent, dropped nor failed, and the sum
    // below would fall short of n. Each body is 1024 bytes, so the 16 KiB buffer takes 16 at most
    // and at least 4984 of the 5000 are lost.
    ASSERT_TRUE(publisher->waitForQueue(EVENT_TIMEOUT).ok());
    const PublishStatistics s = publisher->statistics();
    EXPECT_EQ(s.dropped, refused);
    EXPECT_EQ(s.sent + s.dropped + s.failed, static_cast<std::uint64_t>(n));
    // The client keeps at most its reconnect buffer's worth.
    EXPECT_LE(s.sent, 16u);
    EXPECT_GT(s.dropped + s.failed, 0u);
    EXPECT_EQ(s.queued, 0u);
    // Stopping while the client still tries to reconnect.
    publisher->stop();
    EXPECT_EQ(publisher->stateChanges().back().state, State::CLOSED);
}

TEST(NatsConnection, PublishingNeverWaitsWhenTheServerStopsReading) {
    auto server = startServer();
    ASSERT_TRUE(server);
    States states;
    ConnectionOptions o = optionsFor(*server);
    // 256 bodies of 16 KiB are 4 MiB of queue, against 20000 bodies or 312.5 MiB published.
    o.queueMessages = 256;
    auto publisher = connect(o, states.handler());
    ASSERT_TRUE(publisher);
    // The server's socket buffers fill, then the client's writes wait on
    // them: the publishing thread waits, the caller does not.
    server->pause();
    const int n = 20000;
    const std::string frame(16 * 1024, 'f');
    std::uint64_t refused = 0;
    for (int i = 0; i < n; ++i) refused += !publisher->publish("quorel.slow.frames", frame);
    // Refusals show that the queue did fill while the server was not reading.
    EXPECT_GT(refused, 0u);
    // Needed before waiting for the queue, which cannot drain while the server is paused.
    server->resume();
    ASSERT_TRUE(publisher->waitForQueue(EVENT_TIMEOUT).ok());
    const PublishStatistics s = publisher->statistics();
    EXPECT_EQ(s.dropped, refused);
    // Only the sum is checked, as how many get through depends on the size of the socket buffers.
    EXPECT_EQ(s.sent + s.dropped + s.failed, static_cast<std::uint64_t>(n));
    EXPECT_EQ(s.queued, 0u);
}

TEST(NatsConnection, AFirstConnectionRetriedInTheBackgroundIsReportedWhenMade) {
    auto server = startServer();
    ASSERT_TRUE(server);
    // The server was started only to have a port and url that it can come back on.
    server->kill();
    States states;
    ConnectionOptions o = optionsFor(*server);
    // With this set, open succeeds although nothing answers; without it, it returns null, as
    // NoServerAnsweringIsAnErrorNamingTheServers shows.
    o.retryFirstConnect = true;
    auto relay = connect(o, states.handler());
    ASSERT_TRUE(relay);
    EXPECT_FALSE(relay->connected());
    std::string error;
    ASSERT_TRUE(server->restart(error)) << error;
    // A late first connection is reported as CONNECTED, not as RECONNECTED.
    ASSERT_TRUE(states.waitFor(State::CONNECTED));
    auto publisher = connect(optionsFor(*server));
    ASSERT_TRUE(publisher);
    Inbox inbox;
    ASSERT_TRUE(relay->subscribe("quorel.late.frames", inbox.handler()).ok());
    ASSERT_TRUE(publisher->publish("quorel.late.frames", "first"));
    ASSERT_TRUE(inbox.waitFor(1));
}

TEST(NatsConnection, NoServerAnsweringIsAnErrorNamingTheServers) {
    auto server = startServer();
    ASSERT_TRUE(server);
    const std::string url = server->url();
    server->kill();
    ConnectionOptions o;
    // The same url twice: the message has to list the servers as given, with a comma between them.
    o.servers = {url, url};
    quorel::Status s;
    EXPECT_EQ(Connection::open(o, s), nullptr);
    EXPECT_NE(s.message().find("cannot connect to " + url + "," + url + ": "), std::string::npos)
        << s.message();
    // An empty list is refused with a message of its own, which replaces the earlier one in s.
    o.servers.clear();
    EXPECT_EQ(Connection::open(o, s), nullptr);
    EXPECT_EQ(s.message(), "no NATS server given");
}

namespace {

// Runs openssl with `args`; false when it fails.
bool openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/openssl");
    auto p = testsupport::ChildProcess::start(args);
    int status = -1;
    // Each test guards the next: no process, no exit in time and death by a signal all count as
    // failure, and the exit code is read only after a normal exit.
    return p && p->waitForExit(EVENT_TIMEOUT, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A test CA, and a certificate it signs for `name` (for 127.0.0.1, or a
// client): NAME.pem and NAME.key in `dir`.
bool makeCa(const std::string& dir) {
    // A self-signed certificate with an unencrypted key, so no passphrase is asked for.
    return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "2", "-subj",
                    "/CN=quorel-test-ca"});
}

// Makes a key and a signing request, then has the CA sign the request, so makeCa must have run on
// the same folder. The extensions go in through a file at the signing step, because "openssl x509
// -req" does not take them from the request by default.
bool makeCertificate(const std::string& dir, const std::string& name, const std::string& extensions) {
    testsupport::TempFolder scratch;
    const std::string ext = scratch.write("ext", extensions + "\n");
    return openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    dir + "/" + name + ".key", "-out", scratch.file("csr"), "-subj", "/CN=" + name}) &&
           openssl({"x509", "-req", "-in", scratch.file("csr"), "-CA", dir + "/ca.pem", "-CAkey",
                    dir + "/ca.key", "-set_serial", "2", "-out", dir + "/" + name + ".pem", "-days", "2",
                    "-extfile", ext});
}

}  // namespace

TEST(NatsConnection, TlsFilesAreUsedToReachAServerRequiringTls) {
    testsupport::TempFolder dir;
    const std::string d = dir.path();
    ASSERT_TRUE(makeCa(d));
    // The address is given both as an IP and as a DNS name, so the host check passes whichever way
    // the client looks it up.
    ASSERT_TRUE(makeCertificate(d, "server", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1"));
    ASSERT_TRUE(makeCertificate(d, "client", "extendedKeyUsage=clientAuth"));
    struct Case {
        const char* what;
        bool clientCertificateRequired;
        std::string ca, cert, key;
        bool accepted;
    };
    // The second row fails because the system's CAs do not include the test's own; the fourth
    // because the server demands a certificate and the client has none to show.
    const std::vector<Case> cases = {
        {"the server's CA", false, d + "/ca.pem", "", "", true},
        {"the system's CAs only", false, "", "", "", false},
        {"a client certificate", true, d + "/ca.pem", d + "/client.pem", d + "/client.key", true},
        {"no client certificate", true, d + "/ca.pem", "", "", false},
    };
    for (const Case& c : cases) {
        NatsServerConfig config;
        config.certFile = d + "/server.pem";
        config.keyFile = d + "/server.key";
        // Setting this makes the server ask clients for a certificate signed by the test CA.
        if (c.clientCertificateRequired) config.clientCaFile = d + "/ca.pem";
        auto server = startServer(config);
        ASSERT_TRUE(server);
        CommandLine cl;
        // tls:// asks for TLS when no file does.
        cl.servers = {"tls://127.0.0.1:" + std::to_string(server->port())};
        cl.caFile = c.ca;
        cl.certFile = c.cert;
        cl.keyFile = c.key;
        ConnectionOptions o = optionsFor(*server);
        o.servers = cl.servers;
        ASSERT_TRUE(readSecrets(cl, o.secrets).ok()) << c.what;
        quorel::Status s;
        auto conn = Connection::open(o, s);
        EXPECT_EQ(s.ok(), c.accepted) << c.what << ": " << s.message();
        if (!conn) continue;
        Inbox inbox;
        ASSERT_TRUE(conn->subscribe("quorel.tls.frames", inbox.handler()).ok());
        ASSERT_TRUE(conn->publish("quorel.tls.frames", "sealed"));
        ASSERT_TRUE(inbox.waitFor(1)) << c.what;
    }
}

TEST(NatsConnection, SeveralServersAreTriedInTurnAndTheNextOneTakesOver) {
    auto dead = startServer();
    auto first = startServer();
    auto second = startServer();
    ASSERT_TRUE(dead && first && second);
    // Its url stays first in the list, so connecting has to get past a server that does not
    // answer.
    dead->kill();
    States states;
    ConnectionOptions o;
    o.servers = {dead->url(), first->url(), second->url()};
    o.reconnectWait = std::chrono::milliseconds(50);
    auto relay = connect(o, states.handler());
    ASSERT_TRUE(relay);
    // The first server and not the second: the list is tried in the order given.
    EXPECT_EQ(relay->stateChanges().at(0).url, first->url());
    Inbox inbox;
    ASSERT_TRUE(relay->subscribe("quorel.cluster.frames", inbox.handler()).ok());

    first->kill();
    ASSERT_TRUE(states.waitFor(State::RECONNECTED));
    // The second is the only one of the three still running.
    EXPECT_EQ(relay->stateChanges().back().url, second->url());
    // Its subscription moved with it.
    ASSERT_TRUE(relay->flush(EVENT_TIMEOUT).ok());
    // Publishes straight to the second server, so the message arrives only if the relay's
    // subscription is now held there.
    auto publisher = connect(optionsFor(*second));
    ASSERT_TRUE(publisher);
    ASSERT_TRUE(publisher->publish("quorel.cluster.frames", "on the second"));
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.messages()[0].data, "on the second");
}
