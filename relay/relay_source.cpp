/*
 * Turns the frame messages of one scene on NATS back into snapshots and publishes them on a
 * channel that a StateSource reads. Messages from the subscription go through received() to
 * apply(), which keeps the decoded state and its sequence number; the relay's own thread requests
 * a keyframe when that state cannot be continued, and passes the answer to the same apply(). The
 * connection's state changes and the thread's timer decide when the source is lost. These paths
 * run on different threads and share the fields under one lock.
 */
#include "relay_source.h"

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "connection.h"
#include "record/frame_codec.h"
#include "replay/replay_snapshot.h"
#include "snapshot/state_source_access.h"
#include "subjects.h"

namespace quorel {

struct Relay::Impl {
    RelayOptions options;
    nats::Subjects subjects;
    std::shared_ptr<SnapshotChannel> channel = std::make_shared<SnapshotChannel>();
    std::shared_ptr<StateSource> source = StateSourceAccess::make(channel);
    std::unique_ptr<nats::Connection> connection;
    std::thread thread;

    // Guards what follows.
    mutable std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    bool stopped = false;
    nats::Reassembler stream{nats::DEFAULT_MAX_BODY, static_cast<std::uint16_t>(recording::FRAMES_VERSION)};
    recording::FrameState state;
    std::shared_ptr<const Snapshot> built;
    std::uint64_t contents = 0;
    bool broken = true;  // no state to apply a change to: waiting for a keyframe
    // True from the start, so the thread's first pass asks for a keyframe instead of waiting for
    // one on the stream.
    bool requestWanted = true;
    // Counted from construction, so a publisher that is never heard is also declared lost after
    // lostAfter.
    std::chrono::steady_clock::time_point lastHeard = std::chrono::steady_clock::now();
    RelayStatistics stats;

    void received(nats::Message&& m);
    // Applies a whole body; `requested` for a keyframe answered to a
    // request. Called with `lock` held.
    void apply(const nats::Envelope& e, const std::string& body, bool requested);
    // Called with `lock` held, and so is onSourceChange: a callback that calls statistics() would
    // block on the same mutex.
    void setLost(bool lost);
    void run();
};

namespace {
// "2027-01-03T02:10:00Z"
std::string utcText(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32] = "";
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}
}  // namespace

void Relay::Impl::setLost(bool lost) {
    // A repeated loss changes nothing: lostSince keeps the time of the first one, and the callback
    // is called once per change.
    if (stats.sourceLost == lost) return;
    stats.sourceLost = lost;
    if (lost) stats.lostSince = std::chrono::system_clock::now();
    if (options.onSourceChange) options.onSourceChange(lost);
}

void Relay::Impl::received(nats::Message&& m) {
    std::lock_guard<std::mutex> guard(lock);
    if (stopping) return;
    const auto outcome = stream.add(reinterpret_cast<const std::uint8_t*>(m.data.data()), m.data.size());
    if (outcome == nats::Reassembler::REFUSED) ++stats.refused;
    // Neither refused nor complete: the body's other parts are still to come, and the reassembler
    // keeps what it has.
    if (outcome != nats::Reassembler::COMPLETE) return;
    apply(stream.envelope(), stream.body(), false);
}

void Relay::Impl::apply(const nats::Envelope& e, const std::string& body, bool requested) {
    // Set before the checks below: a body that is refused or too old still shows that a publisher
    // is alive.
    lastHeard = std::chrono::steady_clock::now();
    if (e.version != recording::FRAMES_VERSION ||
        (e.kind != nats::Kind::FRAME && e.kind != nats::Kind::KEYFRAME)) {
        ++stats.refused;
        return;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(body.data());
    if (e.kind == nats::Kind::KEYFRAME) {
        // A requested keyframe older than the state held is of no use; one
        // on the stream is always the newest (a publisher started again
        // numbers from 1).
        if (requested && !broken && e.sequence <= stats.sequence) return;
        // Decoded apart, so a keyframe that cannot be read leaves the held state usable for the
        // next change.
        recording::FrameState fresh;
        if (!recording::applyFrame(data, body.size(), fresh, nullptr)) {
            ++stats.refused;
            return;
        }
        state = std::move(fresh);
        built = replay::buildSnapshot(state, nullptr, &contents);
        ++stats.keyframes;
    } else {
        // A change already in the state held: it came on the stream after
        // the requested keyframe that holds it.
        if (broken || e.sequence <= stats.sequence) return;
        // Holding 41 and receiving 43, the state is broken and later changes are dropped. A
        // requested keyframe numbered 44 is then accepted, a late change 44 is ignored as already
        // held, and 45 applies again.
        if (e.sequence != stats.sequence + 1) {
            ++stats.gaps;
            broken = true;
            requestWanted = true;
            wake.notify_all();
            return;
        }
        // The change is applied to the held state itself, so after a failure that state is no
        // longer built upon and only a keyframe ends the wait.
        if (!recording::applyFrame(data, body.size(), state, nullptr)) {
            ++stats.refused;
            broken = true;
            requestWanted = true;
            wake.notify_all();
            return;
        }
        built = replay::buildSnapshot(state, built.get(), &contents);
        ++stats.frames;
    }
    broken = false;
    stats.started = true;
    stats.sequence = e.sequence;
    // Published before the loss is cleared, so whoever is told the source is back already finds
    // the new state.
    channel->publish(built);
    setLost(false);
}

// The relay's thread: asks for keyframes while the state is broken, and
// tells when the publisher has not been heard for lostAfter.
void Relay::Impl::run() {
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
        if (requestWanted) {
            requestWanted = false;
            ++stats.keyframeRequests;
            // The request can last requestTimeout; the lock is released so that stream messages
            // are still applied meanwhile.
            guard.unlock();
            // The answer has its own reassembler, so its parts do not mix with those of the
            // stream.
            nats::Reassembler answer(nats::DEFAULT_MAX_BODY,
                                     static_cast<std::uint16_t>(recording::FRAMES_VERSION));
            const Status s = connection->requestBody(subjects.keyframe, "", options.requestTimeout, answer);
            guard.lock();
            if (stopping) break;
            // A failed request is not repeated at once: the state stays broken and the timed wait
            // below brings the next one.
            if (s.ok()) apply(answer.envelope(), answer.body(), true);
            continue;
        }
        const auto lostAt = lastHeard + options.lostAfter;
        if (!stats.sourceLost && std::chrono::steady_clock::now() >= lostAt) {
            setLost(true);
            // Marking the state broken is what keeps requests going out while the publisher is
            // silent.
            broken = true;
        }
        const auto next =
            stats.sourceLost || broken ? std::chrono::steady_clock::now() + options.requestTimeout : lostAt;
        wake.wait_until(guard, next, [&] { return stopping || requestWanted; });
        // If a keyframe mended the state during the wait, broken is false and nothing is asked.
        // With the default 500 ms, an unanswered relay asks again 500 ms after the last attempt
        // ended.
        if (broken && !stopping && std::chrono::steady_clock::now() >= next) requestWanted = true;
    }
}

std::unique_ptr<Relay> Relay::start(const RelayOptions& options, Status& status) {
    std::unique_ptr<Relay> relay(new Relay());
    relay->impl_ = std::make_unique<Impl>();
    Impl& r = *relay->impl_;
    r.options = options;
    if (options.nats.servers.empty()) {
        status = Status::failure("no NATS server given");
        return nullptr;
    }
    status = nats::subjectsFor(options.name, r.subjects);
    if (!status.ok()) return nullptr;
    nats::ConnectionOptions c;
    c.servers = options.nats.servers;
    status = nats::readSecrets(options.nats, c.secrets);
    if (!status.ok()) return nullptr;
    c.name = "quorel relay " + options.name;
    c.retryFirstConnect = true;
    r.connection = nats::Connection::open(c, status, [&r](const nats::StateChange& change) {
        std::lock_guard<std::mutex> guard(r.lock);
        if (change.state == nats::State::DISCONNECTED || change.state == nats::State::CLOSED) {
            r.setLost(true);
            r.broken = true;
        } else {
            // Any other change of state asks for a keyframe, as frames may have passed while the
            // connection was away.
            r.requestWanted = true;
        }
        r.wake.notify_all();
    });
    if (!r.connection) return nullptr;
    status =
        r.connection->subscribe(r.subjects.frames, [&r](nats::Message&& m) { r.received(std::move(m)); });
    if (!status.ok()) {
        r.connection->stop();
        return nullptr;
    }
    // The condition refers to the Impl, while the source is shared and may outlive it; stop()
    // therefore removes it first.
    StateSourceAccess::setCondition(*r.source, [&r] {
        std::lock_guard<std::mutex> guard(r.lock);
        if (!r.stats.sourceLost) return std::string();
        return "lost since " + utcText(r.stats.lostSince);
    });
    // Started last, since run() uses the connection and the subjects without checking them.
    r.thread = std::thread([&r] { r.run(); });
    return relay;
}

Relay::~Relay() {
    stop();
}

std::shared_ptr<StateSource> Relay::source() const {
    return impl_->source;
}

RelayStatistics Relay::statistics() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->stats;
}

void Relay::stop() {
    Impl& r = *impl_;
    StateSourceAccess::setCondition(*r.source, nullptr);
    {
        std::lock_guard<std::mutex> guard(r.lock);
        // A second call returns here at once, without waiting for a first one still in progress.
        if (r.stopped) return;
        r.stopped = true;
        r.stopping = true;
    }
    r.wake.notify_all();
    // Joined before the connection is stopped, because the thread may be inside a request on it.
    // The pointer tests let the destructor clean up after a start() that failed halfway.
    if (r.thread.joinable()) r.thread.join();
    if (r.connection) r.connection->stop();
}

}  // namespace quorel
