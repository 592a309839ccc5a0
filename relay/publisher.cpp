#include <quorel/publisher.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "connection.h"
#include "record/frame_codec.h"
#include "snapshot/state_source_access.h"
#include "subjects.h"

namespace quorel {

class Publisher::Impl {
  public:
    std::shared_ptr<StateSource> source;
    PublisherOptions options;
    nats::Subjects subjects;
    std::string error;
    std::unique_ptr<nats::Connection> connection;
    std::uint64_t observer = 0;
    std::thread thread;

    // Guards what follows.
    mutable std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    bool stopped = false;
    std::shared_ptr<const Snapshot> pending;  // handed over, not yet taken by the thread
    bool keyframeWanted = true;               // the next message is a keyframe
    bool requested = false;                   // a relay asked: a keyframe of the last state now
    PublisherStatistics stats;
    // The last state sent on the frames subject and its number: what a
    // keyframe request is answered with.
    std::shared_ptr<const Snapshot> sent;
    std::uint64_t sentSequence = 0;

    void handOver(const Frame& frame);
    void run();
    void answerKeyframe(nats::Message&& request);
    bool send(const std::string& subject, const Snapshot* previous, const Snapshot& next,
              std::uint64_t sequence);
};

namespace {
std::string encode(const Snapshot* previous, const Snapshot& next) {
    std::vector<std::uint8_t> bytes;
    recording::encodeFrame(previous, next, bytes);
    return std::string(bytes.begin(), bytes.end());
}
}  // namespace

void Publisher::Impl::handOver(const Frame& frame) {
    const std::shared_ptr<const Snapshot>& s = FrameAccess::snapshot(frame);
    if (!s) return;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (pending) ++stats.coalesced;
        pending = s;
    }
    wake.notify_one();
}

bool Publisher::Impl::send(const std::string& subject, const Snapshot* previous, const Snapshot& next,
                           std::uint64_t sequence) {
    nats::Envelope e;
    e.version = static_cast<std::uint16_t>(recording::FRAMES_VERSION);
    e.kind = previous ? nats::Kind::FRAME : nats::Kind::KEYFRAME;
    e.sequence = sequence;
    e.simulatedTime = next.time >= 0 ? next.time : 0;
    return connection->publishBody(subject, e, encode(previous, next));
}

// The publisher's thread: takes each state handed over, sends it as a
// change from the last sent or as a keyframe, and a keyframe of the last
// state when the interval passes without one.
void Publisher::Impl::run() {
    std::unique_lock<std::mutex> guard(lock);
    auto lastKeyframe = std::chrono::steady_clock::now();
    for (;;) {
        const auto due = lastKeyframe + options.keyframeInterval;
        // A message NATS did not take is not retried at once: the next state
        // or the interval brings the keyframe that mends it.
        wake.wait_until(guard, due, [&] { return stopping || pending || (requested && sent); });
        if (stopping) return;
        std::shared_ptr<const Snapshot> next = std::move(pending);
        pending.reset();
        const bool timeForKeyframe = std::chrono::steady_clock::now() >= due;
        if (!next) {
            if (!sent || (!timeForKeyframe && !requested)) continue;
            next = sent;  // nothing new: the last state again, whole
        }
        const bool keyframe = keyframeWanted || requested || timeForKeyframe || !sent;
        const std::shared_ptr<const Snapshot> previous = keyframe ? nullptr : sent;
        const std::uint64_t sequence = ++stats.sequence;
        keyframeWanted = requested = false;
        guard.unlock();
        const bool ok = send(subjects.frames, previous.get(), *next, sequence);
        guard.lock();
        if (keyframe) lastKeyframe = std::chrono::steady_clock::now();
        sent = next;
        sentSequence = sequence;
        if (!ok) {
            // The number is spent: a relay sees the gap, and the keyframe
            // that comes next mends it (counted by the connection).
            keyframeWanted = true;
        } else if (keyframe) {
            ++stats.keyframes;
        } else {
            ++stats.frames;
        }
    }
}

// On the client's delivery thread: the keyframe of the last state sent,
// numbered as it was, to the request's inbox; the frames subject gets a
// keyframe soon too.
void Publisher::Impl::answerKeyframe(nats::Message&& request) {
    std::shared_ptr<const Snapshot> state;
    std::uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        requested = true;
        state = sent;
        sequence = sentSequence;
        ++stats.keyframeRequests;
    }
    wake.notify_one();
    if (!state || request.reply.empty()) return;
    (void)send(request.reply, nullptr, *state, sequence);
}

Publisher::Publisher(std::shared_ptr<StateSource> source, const PublisherOptions& options)
    : impl_(std::make_unique<Impl>()) {
    Impl& p = *impl_;
    p.source = std::move(source);
    p.options = options;
    if (!p.source) {
        p.error = "no source to publish";
        return;
    }
    if (p.options.nats.servers.empty()) {
        p.error = "no NATS server given";
        return;
    }
    Status s = nats::subjectsFor(p.options.name, p.subjects);
    if (!s.ok()) {
        p.error = s.message();
        return;
    }
    nats::ConnectionOptions c;
    c.servers = p.options.nats.servers;
    s = nats::readSecrets(p.options.nats, c.secrets);
    if (!s.ok()) {
        p.error = s.message();
        return;
    }
    c.name = "quorel publisher " + p.options.name;
    c.retryFirstConnect = true;
    c.queueMessages = p.options.queueMessages;
    p.connection = nats::Connection::open(c, s);
    if (!p.connection) {
        p.error = s.message();
        return;
    }
    s = p.connection->subscribe(p.subjects.keyframe,
                                [&p](nats::Message&& m) { p.answerKeyframe(std::move(m)); });
    if (!s.ok()) {
        p.error = s.message();
        p.connection->stop();
        return;
    }
    p.thread = std::thread([&p] { p.run(); });
    p.observer = p.source->observe([&p](const Frame& f) { p.handOver(f); });
    const Frame first = p.source->latest();
    if (!first.empty()) p.handOver(first);
}

Publisher::~Publisher() {
    stop();
}

bool Publisher::ok() const {
    return impl_->error.empty();
}

const std::string& Publisher::error() const {
    return impl_->error;
}

void Publisher::stop() {
    Impl& p = *impl_;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (p.stopped) return;
        p.stopped = true;
        p.stopping = true;
    }
    if (p.observer) p.source->unobserve(p.observer);
    p.wake.notify_all();
    if (p.thread.joinable()) p.thread.join();
    if (p.connection) p.connection->stop();
}

PublisherStatistics Publisher::statistics() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    PublisherStatistics s = impl_->stats;
    s.connected = impl_->connection && impl_->connection->connected();
    if (impl_->connection) {
        // What the connection did not take (its queue full) or NATS refused
        // (disconnected, its buffer full) are the stream's gaps.
        const nats::PublishStatistics c = impl_->connection->statistics();
        s.bytes = c.bytesSent;
        s.dropped = c.dropped + c.failed;
    }
    return s;
}

}  // namespace quorel
