// A message's round trip through NATS on loopback, against the same bytes
// echoed over a loopback TCP socket.
//
// Usage: bench_nats_round_trip nats|raw|tcp BYTES ROUNDS
//   nats: starts a nats-server on 127.0.0.1 (default maximum payload, 1 MiB);
//         one connection publishes a body of BYTES in an envelope (in pieces
//         when larger than the payload), another rebuilds it and publishes it
//         back, the first rebuilds the answer: one round trip.
//   raw:  the same through the C client alone: the pieces published from
//         the caller's thread and from the client's delivery thread, without
//         the connection's publishing queue and thread.
//   tcp:  a thread echoes BYTES over a loopback TCP connection (TCP_NODELAY).
// Prints "median_us M p99_us P rounds N" after a few rounds not counted.
// Exits 1 when something fails.
#include <arpa/inet.h>
#include <nats/nats.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "nats_server.h"

namespace {

using Clock = std::chrono::steady_clock;
// Rounds run first and left out of the figures.
constexpr int WARM_UP = 10;
// Longest wait for one answer in the two NATS modes, so a lost message ends the run with an error
// and not a hang.
constexpr auto WAIT = std::chrono::seconds(30);

int fail(const std::string& why) {
    std::fprintf(stderr, "bench_nats_round_trip: %s\n", why.c_str());
    return 1;
}

// Sorts the caller's list in place and needs at least one entry, which main ensures by refusing
// ROUNDS below 1. With 200 rounds the median is us[100], the upper of the two middle values, and
// p99 is us[198].
void report(std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    const double median = us[us.size() / 2];
    const double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    std::printf("median_us %.2f p99_us %.2f rounds %zu\n", median, p99, us.size());
}

// Runs one round at a time: this thread publishes a ping, the echo connection's callback sends the
// rebuilt body back as a pong, and the sender's callback stores the sequence number that this
// thread waits for.
int throughNats(std::size_t bytes, int rounds) {
    using namespace quorel::nats;
    std::string error;
    auto server = testsupport::NatsServer::start({}, error);
    if (!server) return fail(error);
    ConnectionOptions o;
    o.servers = {server->url()};
    quorel::Status s;
    auto sender = Connection::open(o, s);
    if (!sender) return fail(s.message());
    auto echo = Connection::open(o, s);
    if (!echo) return fail(s.message());

    Reassembler echoReader;
    Connection* e = echo.get();
    if (!echo->subscribe("quorel.bench.ping",
                         [&, e](Message&& m) {
                             // A body may arrive as several messages, and only the one that
                             // completes it triggers the answer. The envelope goes back unchanged,
                             // so its sequence number tells the sender which round was answered.
                             if (echoReader.add(reinterpret_cast<const std::uint8_t*>(m.data.data()),
                                                m.data.size()) == Reassembler::COMPLETE)
                                 e->publishBody("quorel.bench.pong", echoReader.envelope(),
                                                echoReader.body());
                         })
             .ok())
        return fail("cannot subscribe");
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t answered = 0;
    Reassembler reader;
    if (!sender
             ->subscribe("quorel.bench.pong",
                         [&](Message&& m) {
                             if (reader.add(reinterpret_cast<const std::uint8_t*>(m.data.data()),
                                            m.data.size()) != Reassembler::COMPLETE)
                                 return;
                             // Only `answered` is shared with the waiting thread during a round,
                             // so the reassembly above runs outside the lock.
                             std::lock_guard<std::mutex> lock(mutex);
                             answered = reader.envelope().sequence;
                             changed.notify_all();
                         })
             .ok())
        return fail("cannot subscribe");

    std::string body(bytes, '\0');
    // Fills the body with 0, 31, 62 and so on, keeping the low 8 bits. As 31 is odd, the pattern
    // repeats only after 256 bytes, so lost or shifted bytes are likely to show in the final
    // comparison.
    for (std::size_t i = 0; i < bytes; ++i) body[i] = static_cast<char>(i * 31);
    std::vector<double> us;
    // Counts from 1 because `answered` starts at 0: a round numbered 0 would look answered before
    // anything came back.
    for (int i = 1; i <= WARM_UP + rounds; ++i) {
        Envelope env;
        env.kind = Kind::KEYFRAME;
        env.sequence = static_cast<std::uint64_t>(i);
        // The clock covers splitting, queueing, both trips and the wake-up of this thread, but not
        // the making of the envelope.
        const auto start = Clock::now();
        if (!sender->publishBody("quorel.bench.ping", env, body)) return fail("publishing queue full");
        std::unique_lock<std::mutex> lock(mutex);
        // The answer may arrive before this wait begins. The predicate is checked first, so that
        // notification is not missed, and a spurious wake-up does not end the round.
        if (!changed.wait_for(lock, WAIT, [&] { return answered == static_cast<std::uint64_t>(i); }))
            return fail("no answer to round " + std::to_string(i));
        if (i > WARM_UP)
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // Compares the last round's body only, outside the timed part. Every round has had its answer
    // by now, so the callback is not in the middle of rebuilding another one.
    if (reader.body() != body) return fail("the answer differs from what was sent");
    report(us);
    return 0;
}

// What the raw mode's callbacks share.
struct Raw {
    // The connection rawEcho publishes its answers on. Of the two reassemblers below, echoReader
    // is used by rawEcho alone and reader by rawAnswer alone, so the mutex has only `answered` to
    // guard.
    natsConnection* echo = nullptr;
    quorel::nats::Reassembler echoReader;
    quorel::nats::Reassembler reader;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t answered = 0;
};

// Called from the benchmark's thread for pings and from the client's delivery thread for pongs. It
// stops at the first piece that cannot be published, when earlier pieces may already be on their
// way; the receiver then never completes that body.
bool publishPieces(natsConnection* nc, const char* subject, const quorel::nats::Envelope& e,
                   const std::string& body) {
    std::vector<std::string> pieces;
    std::string why;
    // The size limit is asked of the connection, so it follows what the server allows. The reason
    // for a failed split is dropped, and callers see only false.
    if (!quorel::nats::split(e, reinterpret_cast<const std::uint8_t*>(body.data()), body.size(),
                             static_cast<std::size_t>(natsConnection_GetMaxPayload(nc)), pieces, why))
        return false;
    for (const std::string& p : pieces)
        if (natsConnection_Publish(nc, subject, p.data(), static_cast<int>(p.size())) != NATS_OK)
            return false;
    return true;
}

// The result of publishing is not passed on: an echo that fails shows up as the sender's wait
// running out.
void rawEcho(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
    auto* r = static_cast<Raw*>(closure);
    if (r->echoReader.add(reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(m)),
                          static_cast<std::size_t>(natsMsg_GetDataLength(m))) ==
        quorel::nats::Reassembler::COMPLETE)
        publishPieces(r->echo, "quorel.bench.pong", r->echoReader.envelope(), r->echoReader.body());
    // The callback owns the message and must destroy it on every path, incomplete bodies included.
    // This comes last because the data pointer given to add points into the message.
    natsMsg_Destroy(m);
}

// Runs for each piece of a pong, but wakes the waiting thread only when the body is whole, by
// storing its sequence number under the lock.
void rawAnswer(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
    auto* r = static_cast<Raw*>(closure);
    if (r->reader.add(reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(m)),
                      static_cast<std::size_t>(natsMsg_GetDataLength(m))) ==
        quorel::nats::Reassembler::COMPLETE) {
        std::lock_guard<std::mutex> lock(r->mutex);
        r->answered = r->reader.envelope().sequence;
        r->changed.notify_all();
    }
    natsMsg_Destroy(m);
}

int throughClient(std::size_t bytes, int rounds) {
    std::string error;
    auto server = testsupport::NatsServer::start({}, error);
    if (!server) return fail(error);
    natsOptions* o = nullptr;
    natsOptions_Create(&o);
    natsOptions_SetURL(o, server->url().c_str());
    // Has each publish written out at once; otherwise the client may buffer it for its flusher
    // thread, and that delay would be counted in the round trip.
    natsOptions_SetSendAsap(o, true);
    Raw raw;
    natsConnection* sender = nullptr;
    natsSubscription *ping = nullptr, *pong = nullptr;
    // The order matters: both connections must exist before the subscriptions. Each flush waits
    // for the server's reply, so both subscriptions are registered before the first ping; NATS
    // drops a message nobody is subscribed to.
    if (natsConnection_Connect(&sender, o) != NATS_OK || natsConnection_Connect(&raw.echo, o) != NATS_OK ||
        natsConnection_Subscribe(&ping, raw.echo, "quorel.bench.ping", rawEcho, &raw) != NATS_OK ||
        natsConnection_Subscribe(&pong, sender, "quorel.bench.pong", rawAnswer, &raw) != NATS_OK ||
        natsConnection_Flush(raw.echo) != NATS_OK || natsConnection_Flush(sender) != NATS_OK)
        return fail("cannot connect or subscribe");
    std::string body(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) body[i] = static_cast<char>(i * 31);
    std::vector<double> us;
    // From here on a failure is kept in `status` and not returned at once, so that the teardown at
    // the end still runs.
    int status = 0;
    for (int i = 1; i <= WARM_UP + rounds && status == 0; ++i) {
        quorel::nats::Envelope env;
        env.kind = quorel::nats::Kind::KEYFRAME;
        env.sequence = static_cast<std::uint64_t>(i);
        const auto start = Clock::now();
        if (!publishPieces(sender, "quorel.bench.ping", env, body)) {
            status = fail("cannot publish");
            break;
        }
        std::unique_lock<std::mutex> lock(raw.mutex);
        if (!raw.changed.wait_for(lock, WAIT, [&] { return raw.answered == static_cast<std::uint64_t>(i); }))
            status = fail("no answer to round " + std::to_string(i));
        else if (i > WARM_UP)
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (status == 0) report(us);
    // Deliveries are ended and both connections closed before any handle is destroyed, as the
    // callbacks work on `raw`, a local of this function.
    natsSubscription_Unsubscribe(ping);
    natsSubscription_Unsubscribe(pong);
    natsConnection_Close(sender);
    natsConnection_Close(raw.echo);
    natsSubscription_Destroy(ping);
    natsSubscription_Destroy(pong);
    natsConnection_Destroy(sender);
    natsConnection_Destroy(raw.echo);
    natsOptions_Destroy(o);
    return status;
}

// send and recv may move fewer bytes than asked, so this repeats until all n are through: if the
// first call of 100000 moves 65536, the next asks for 34464. A closed peer or an error gives
// false, and MSG_NOSIGNAL makes a broken connection an error return and not a SIGPIPE.
bool moveAll(int fd, char* data, std::size_t n, bool sending) {
    while (n > 0) {
        const ssize_t k = sending ? ::send(fd, data, n, MSG_NOSIGNAL) : ::recv(fd, data, n, 0);
        if (k <= 0) return false;
        data += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

int throughTcp(std::size_t bytes, int rounds) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the kernel picks a free one. getsockname writes it back into
    // `addr`, which the connect below then uses.
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return fail("cannot listen on 127.0.0.1");
    // Both ends count the same number of rounds, warm-up included, so the echo thread finishes by
    // itself after the last one.
    const int total = WARM_UP + rounds;
    std::thread echo([listener, bytes, total] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<char> buffer(bytes);
        // The whole body is read before any of it is sent back. The other end sends everything
        // before it reads, so echoing early could fill the buffers both ways and leave both
        // threads stuck in send.
        for (int i = 0; i < total; ++i)
            if (!moveAll(fd, buffer.data(), bytes, false) || !moveAll(fd, buffer.data(), bytes, true)) break;
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set on both ends, since Nagle's algorithm could otherwise hold back the tail of a body until
    // earlier data is acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        status = fail("cannot connect");
    } else {
        std::vector<char> out(bytes), in(bytes);
        for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>(i * 31);
        std::vector<double> us;
        // Counts from 0, unlike the NATS modes, hence the >= below: rounds 0 to 9 are the ten left
        // out. No sequence number is needed, as the stream keeps its order and one body is under
        // way at a time.
        for (int i = 0; i < total && status == 0; ++i) {
            const auto start = Clock::now();
            if (!moveAll(fd, out.data(), bytes, true) || !moveAll(fd, in.data(), bytes, false))
                status = fail("echo lost");
            else if (i >= WARM_UP)
                us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        if (status == 0) report(us);
    }
    ::close(fd);
    // If the rounds stopped early, closing the connection above makes the echo thread's recv or
    // send fail, which ends its loop. The listener is closed only after the join because that
    // thread accepts on it.
    echo.join();
    ::close(listener);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: bench_nats_round_trip nats|raw|tcp BYTES ROUNDS");
    const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
    const int rounds = std::atoi(argv[3]);
    // Text without leading digits is read as 0 by both conversions and so is refused here too.
    if (bytes == 0 || rounds <= 0) return fail("BYTES and ROUNDS are whole numbers from 1");
    if (std::strcmp(argv[1], "nats") == 0) return throughNats(bytes, rounds);
    if (std::strcmp(argv[1], "raw") == 0) return throughClient(bytes, rounds);
    if (std::strcmp(argv[1], "tcp") == 0) return throughTcp(bytes, rounds);
    return fail("the first operand is nats, raw or tcp");
}
