// A world published on NATS and served again by a relay: the relay serves
// the very records the world's own server does at the same step, catches up
// when started late, survives NATS and the publisher going away, and mends
// a gap in the stream with a keyframe it asks for.
#include <gtest/gtest.h>
#include <quorel/box.h>
#include <quorel/publisher.h>
#include <quorel/server.h>
#include <quorel/sphere.h>
#include <quorel/world.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "connection.h"
#include "nats_server.h"
#include "record/frame_codec.h"
#include "relay_source.h"
#include "snapshot/state_source_access.h"
#include "subjects.h"
#include "viewer_peer.h"

using namespace quorel;
using testsupport::NatsServer;

namespace {

// Generous bound for events that come in milliseconds; never a measure.
constexpr auto EVENT_TIMEOUT = std::chrono::seconds(20);

// A scene whose bodies move at every step.
struct Scene {
    // The bodies are built in this world, so it must be declared first: members are built in this
    // order and destroyed in reverse.
    World world;
    Box box{world, 1, 1, 1, 1};
    Sphere ball{world, 0.5, 1};
    Scene() {
        (void)ball.setPosition(3, 0, 0);
        (void)box.setLinearVelocity(0.5, 0.2, 0);
    }
};

// What a relay tells: the states it serves and its source lost and back.
class Watch {
  public:
    // Called by the relay's observer while the test waits in another method, hence the lock around
    // each access to the fields.
    void state(const Frame& f) {
        std::lock_guard<std::mutex> guard(lock_);
        step_ = f.step();
        changed_.notify_all();
    }
    void lost(bool lost) {
        std::lock_guard<std::mutex> guard(lock_);
        lost_ = lost;
        // Counts each report, also one that repeats the same value, so that a first report can be
        // told from the initial false.
        ++changes_;
        changed_.notify_all();
    }
    // Waits until the relay serves step `step`.
    bool waitForStep(std::uint64_t step) {
        std::unique_lock<std::mutex> guard(lock_);
        // Equality, not "at least": a test that lets the relay run past the awaited step would
        // wait until the timeout. The tests therefore step the world by hand and wait before
        // stepping on.
        return changed_.wait_for(guard, EVENT_TIMEOUT, [&] { return step_ == step; });
    }
    bool waitForLost(bool lost) {
        std::unique_lock<std::mutex> guard(lock_);
        // lost_ starts out false, so without the count waitForLost(false) would succeed before the
        // relay had reported anything.
        return changed_.wait_for(guard, EVENT_TIMEOUT, [&] { return changes_ > 0 && lost_ == lost; });
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t step_ = 0;
    bool lost_ = false;
    int changes_ = 0;
};

std::unique_ptr<NatsServer> startNats() {
    std::string error;
    auto server = NatsServer::start({}, error);
    // ASSERT cannot be used in a function that returns a value, so a null server is returned and
    // each test checks it.
    EXPECT_TRUE(server) << error;
    return server;
}

PublisherOptions publishing(const NatsServer& nats) {
    PublisherOptions o;
    o.nats.servers = {nats.url()};
    // Must be the same name as in the relay's options, or the two would not meet.
    o.name = "scene";
    return o;
}

// A relay of "scene" telling `watch`, with its own server.
struct Relayed {
    // Declared before the server, so destroyed after it: the server reads from the source that the
    // relay provides.
    std::unique_ptr<Relay> relay;
    std::unique_ptr<Server> server;
    std::uint64_t observer = 0;

    Relayed(const NatsServer& nats, Watch& watch,
            std::chrono::milliseconds lostAfter = std::chrono::seconds(3)) {
        RelayOptions o;
        o.nats.servers = {nats.url()};
        o.name = "scene";
        o.lostAfter = lostAfter;
        // Both callbacks hold the watch by reference, so a test must declare its Watch before its
        // Relayed.
        o.onSourceChange = [&watch](bool lost) { watch.lost(lost); };
        Status s;
        relay = Relay::start(o, s);
        EXPECT_TRUE(relay) << s.message();
        // server stays null here, which is why the tests check relayed.server before going on.
        if (!relay) return;
        observer = relay->source()->observe([&watch](const Frame& f) { watch.state(f); });
        server = std::make_unique<Server>(relay->source(), local());
        EXPECT_TRUE(server->ok()) << server->error();
    }
    ~Relayed() {
        // Runs before the members are destroyed, while the source still exists. After a failed
        // start there is no relay and nothing was observed.
        if (relay) relay->source()->unobserve(observer);
    }
    static ServerOptions local() {
        ServerOptions o;
        o.bindAddress = "127.0.0.1";
        // The system picks a free port, so that the direct server and the relay's can run in one
        // process; callers ask port() for it.
        o.port = 0;
        return o;
    }
};

// The records one viewer at the start-up camera is sent by the server on
// `port`.
std::vector<std::uint8_t> recordsOn(std::uint16_t port) {
    testsupport::ViewerPeer peer(port);
    testsupport::PeerReply reply;
    EXPECT_TRUE(peer.request(testsupport::startCameraRequest(), &reply));
    return reply.records;
}

TEST(Relay, ServesTheRecordsOfTheWorldAtEachStep) {
    auto nats = startNats();
    ASSERT_TRUE(nats);
    Scene scene;
    Server direct(scene.world, Relayed::local());
    ASSERT_TRUE(direct.ok());
    Watch watch;
    Relayed relayed(*nats, watch);
    ASSERT_TRUE(relayed.server);
    // Created after the relay, so this test covers a relay that was there first; the next one
    // covers the other order.
    Publisher publisher(scene.world.source(), publishing(*nats));
    ASSERT_TRUE(publisher.ok()) << publisher.error();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(scene.world.step(1).ok());
        // The relay must have caught up before the records are compared. The world moves only
        // through step(), so the direct server stays at this step meanwhile.
        ASSERT_TRUE(watch.waitForStep(scene.world.steps())) << "step " << scene.world.steps();
        const auto records = recordsOn(relayed.server->port());
        // Two empty replies would compare equal, so the records are first checked to hold
        // something.
        EXPECT_FALSE(records.empty());
        EXPECT_EQ(records, recordsOn(direct.port())) << "step " << scene.world.steps();
    }
    const RelayStatistics st = relayed.relay->statistics();
    EXPECT_GT(st.frames, 0u);
    // Equal numbers mean that the relay has taken the last message sent, with nothing left under
    // way.
    EXPECT_EQ(st.sequence, publisher.statistics().sequence);
}

TEST(Relay, StartedAfterThePublisherCatchesUp) {
    auto nats = startNats();
    ASSERT_TRUE(nats);
    Scene scene;
    Server direct(scene.world, Relayed::local());
    Publisher publisher(scene.world.source(), publishing(*nats));
    ASSERT_TRUE(publisher.ok()) << publisher.error();
    // All seven steps are taken before the relay exists, so it cannot have followed them one by
    // one.
    ASSERT_TRUE(scene.world.step(7).ok());
    Watch watch;
    Relayed relayed(*nats, watch);
    ASSERT_TRUE(relayed.server);
    ASSERT_TRUE(watch.waitForStep(7));
    EXPECT_EQ(recordsOn(relayed.server->port()), recordsOn(direct.port()));
    // One more step shows that the relay also follows changes after catching up, and does not just
    // hold the state it began with.
    ASSERT_TRUE(scene.world.step(1).ok());
    ASSERT_TRUE(watch.waitForStep(8));
    EXPECT_EQ(recordsOn(relayed.server->port()), recordsOn(direct.port()));
}

TEST(Relay, BothResumeWhenNatsComesBack) {
    auto nats = startNats();
    ASSERT_TRUE(nats);
    Scene scene;
    Server direct(scene.world, Relayed::local());
    Watch watch;
    Relayed relayed(*nats, watch);
    ASSERT_TRUE(relayed.server);
    Publisher publisher(scene.world.source(), publishing(*nats));
    ASSERT_TRUE(scene.world.step(3).ok());
    ASSERT_TRUE(watch.waitForStep(3));

    nats->kill();
    // The loss must have been reported before the world is stepped again, so that the two steps
    // below fall into the outage.
    ASSERT_TRUE(watch.waitForLost(true));
    ASSERT_TRUE(scene.world.step(2).ok());  // published while NATS is gone: dropped, never waited for
    // The viewers keep the last picture.
    const auto before = recordsOn(relayed.server->port());
    EXPECT_FALSE(before.empty());
    EXPECT_TRUE(relayed.relay->statistics().sourceLost);

    std::string error;
    // The relay and the publisher were given the server's URL before the kill and are not told
    // another, so both have to reconnect by themselves.
    ASSERT_TRUE(nats->restart(error)) << error;
    ASSERT_TRUE(scene.world.step(1).ok());
    // 3 steps before the outage, 2 during it and 1 after make 6. Step 5 never reached the relay,
    // so it has to resume without the state just before.
    ASSERT_TRUE(watch.waitForStep(6));
    ASSERT_TRUE(watch.waitForLost(false));
    EXPECT_EQ(recordsOn(relayed.server->port()), recordsOn(direct.port()));
    EXPECT_FALSE(relayed.relay->statistics().sourceLost);
}

TEST(Relay, KeepsServingWhenThePublisherGoes) {
    auto nats = startNats();
    ASSERT_TRUE(nats);
    Scene scene;
    Server direct(scene.world, Relayed::local());
    Watch watch;
    // 300 ms in place of the default 3 s, as the test has to sit through this silence.
    Relayed relayed(*nats, watch, std::chrono::milliseconds(300));
    ASSERT_TRUE(relayed.server);
    // Held by pointer so that it can be destroyed in the middle of the test while the world lives
    // on.
    auto publisher = std::make_unique<Publisher>(scene.world.source(), publishing(*nats));
    ASSERT_TRUE(scene.world.step(4).ok());
    ASSERT_TRUE(watch.waitForStep(4));
    // Taken from the direct server while all is well. The world is not stepped again before the
    // comparison below, so these are the records the relay must go on serving.
    const auto served = recordsOn(direct.port());

    // Taken before the publisher goes, as the lower bound for the time of loss that the relay
    // gives.
    const auto beforeLoss = std::chrono::system_clock::now();
    publisher.reset();
    ASSERT_TRUE(watch.waitForLost(true));
    const RelayStatistics st = relayed.relay->statistics();
    EXPECT_TRUE(st.sourceLost);
    EXPECT_GE(st.lostSince, beforeLoss);
    // rfind from position 0 matches only at the start, so this checks the prefix; the time after
    // it varies.
    EXPECT_EQ(relayed.relay->source()->condition().rfind("lost since ", 0), 0u)
        << relayed.relay->source()->condition();
    EXPECT_EQ(recordsOn(relayed.server->port()), served);

    // A publisher back: the first keyframe resumes the relay.
    publisher = std::make_unique<Publisher>(scene.world.source(), publishing(*nats));
    ASSERT_TRUE(scene.world.step(1).ok());
    ASSERT_TRUE(watch.waitForStep(5));
    ASSERT_TRUE(watch.waitForLost(false));
    EXPECT_EQ(relayed.relay->source()->condition(), "");
    EXPECT_EQ(recordsOn(relayed.server->port()), recordsOn(direct.port()));
}

// A publisher played by the test: it numbers its messages itself, so that
// it can leave one out.
TEST(Relay, AsksForAKeyframeAtAGapAndServesTheLastStateMeanwhile) {
    auto nats = startNats();
    ASSERT_TRUE(nats);
    Scene scene;
    nats::ConnectionOptions co;
    co.servers = {nats->url()};
    Status s;
    auto fake = nats::Connection::open(co, s);
    ASSERT_TRUE(fake) << s.message();
    nats::Subjects subjects;
    ASSERT_TRUE(nats::subjectsFor("scene", subjects).ok());

    // Guards the request count and the answer, which the keyframe handler and the test both use.
    std::mutex lock;
    std::condition_variable asked;
    int requests = 0;
    std::shared_ptr<const Snapshot> answer;
    std::uint64_t answerSequence = 0;
    // With no previous snapshot the next one is encoded whole, as a keyframe; otherwise as a
    // change from the previous one, which the receiver must already hold.
    auto body = [](const Snapshot* previous, const Snapshot& next) {
        std::vector<std::uint8_t> bytes;
        recording::encodeFrame(previous, next, bytes);
        return std::string(bytes.begin(), bytes.end());
    };
    auto send = [&](const std::string& subject, nats::Kind kind, std::uint64_t sequence,
                    const Snapshot* previous, const Snapshot& next) {
        nats::Envelope e;
        e.version = recording::FRAMES_VERSION;
        e.kind = kind;
        e.sequence = sequence;
        e.simulatedTime = next.time;
        ASSERT_TRUE(fake->publishBody(subject, e, body(previous, next)));
        // Flushed after each message, so that it has gone out before the test starts waiting for
        // its effect. A failed ASSERT in here leaves only this lambda.
        ASSERT_TRUE(fake->flush(EVENT_TIMEOUT).ok());
    };
    // Subscribed before the relay is created, so that its first request is not missed.
    ASSERT_TRUE(fake->subscribe(subjects.keyframe,
                                [&](nats::Message&& m) {
                                    std::lock_guard<std::mutex> guard(lock);
                                    ++requests;
                                    asked.notify_all();
                                    // Until the test sets an answer, requests are counted and left
                                    // without a reply.
                                    if (!answer) return;
                                    nats::Envelope e;
                                    e.version = recording::FRAMES_VERSION;
                                    e.kind = nats::Kind::KEYFRAME;
                                    e.sequence = answerSequence;
                                    e.simulatedTime = answer->time;
                                    (void)fake->publishBody(m.reply, e, body(nullptr, *answer));
                                })
                    .ok());

    // Each snapshot is held by a shared pointer, so s1 to s4 keep the states of steps 1 to 4 while
    // the world moves on. No Publisher runs here: the relay sees only what the test sends.
    auto snapshotNow = [&] { return FrameAccess::snapshot(scene.world.source()->latest()); };
    ASSERT_TRUE(scene.world.step(1).ok());
    const auto s1 = snapshotNow();
    ASSERT_TRUE(scene.world.step(1).ok());
    const auto s2 = snapshotNow();
    ASSERT_TRUE(scene.world.step(1).ok());
    const auto s3 = snapshotNow();
    ASSERT_TRUE(scene.world.step(1).ok());
    const auto s4 = snapshotNow();

    Watch watch;
    Relayed relayed(*nats, watch);
    ASSERT_TRUE(relayed.server);
    {
        // The relay's first request, unanswered: nothing sent yet.
        std::unique_lock<std::mutex> guard(lock);
        // Waiting for this request first keeps it from being mistaken later for the one the gap
        // causes.
        ASSERT_TRUE(asked.wait_for(guard, EVENT_TIMEOUT, [&] { return requests >= 1; }));
    }
    send(subjects.frames, nats::Kind::KEYFRAME, 1, nullptr, *s1);
    // A change from s1, which the relay holds from message 1, so it can be applied and leads to
    // step 2.
    send(subjects.frames, nats::Kind::FRAME, 2, s1.get(), *s2);
    ASSERT_TRUE(watch.waitForStep(2));
    const auto atTwo = recordsOn(relayed.server->port());
    int requestsBefore = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Read just before the gap is made, so that only a request arriving after this point
        // counts as an answer to it.
        requestsBefore = requests;
    }
    // Encoded against s3, which the relay never received. It holds s2, so it cannot build step 4
    // from this change and needs a whole state.
    send(subjects.frames, nats::Kind::FRAME, 4, s3.get(), *s4);  // number 3 never sent
    {
        // The lock is kept while the records are read. The handler needs it too, so no answer can
        // go out before the old state has been checked.
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(asked.wait_for(guard, EVENT_TIMEOUT, [&] { return requests > requestsBefore; }));
        // Asked and not answered yet: the last whole state is served.
        EXPECT_EQ(recordsOn(relayed.server->port()), atTwo);
        answer = s4;
        answerSequence = 4;
    }
    // The request that ended the wait above was already passed over without an answer, so step 4
    // has to come through a later one: the relay must ask again.
    ASSERT_TRUE(watch.waitForStep(4));
    const RelayStatistics st = relayed.relay->statistics();
    // One missing number is one gap, however many requests it took to close it.
    EXPECT_EQ(st.gaps, 1u);
    EXPECT_EQ(st.sequence, 4u);
    EXPECT_NE(recordsOn(relayed.server->port()), atTwo);
    // Both are stopped while the variables the handler refers to still exist: they were declared
    // after fake and would be destroyed before it.
    relayed.relay->stop();
    fake->stop();
}

// What arrives on the frames subject is untrusted: whatever does not read
// is counted and skipped, and the state served stays whole.
TEST(Relay, RefusesWhatDoesNotReadAndGoesOn) {
    auto nats = startNats();
    ASSERT_TRUE(nats);
    Scene scene;
    ASSERT_TRUE(scene.world.step(1).ok());
    const auto state = FrameAccess::snapshot(scene.world.source()->latest());
    std::vector<std::uint8_t> keyframe;
    recording::encodeFrame(nullptr, *state, keyframe);
    // The bad cases below reuse this body. Where it is sent whole, only the envelope can be the
    // reason for a refusal.
    const std::string good(keyframe.begin(), keyframe.end());

    nats::ConnectionOptions co;
    co.servers = {nats->url()};
    Status s;
    auto fake = nats::Connection::open(co, s);
    ASSERT_TRUE(fake) << s.message();
    Watch watch;
    Relayed relayed(*nats, watch);
    ASSERT_TRUE(relayed.server);

    auto envelope = [](nats::Kind kind, std::uint64_t sequence,
                       std::uint16_t version = recording::FRAMES_VERSION) {
        nats::Envelope e;
        e.version = version;
        e.kind = kind;
        e.sequence = sequence;
        return e;
    };
    struct Bad {
        const char* what;
        // False sends the body alone, with no envelope, through publish; true sends it behind e
        // through publishBody.
        bool framed;
        nats::Envelope e;
        std::string body;
    } cases[] = {
        {"not an envelope", false, {}, "hello"},
        {"a frame body cut short", true, envelope(nats::Kind::KEYFRAME, 1), good.substr(0, good.size() / 2)},
        {"a body of zeros", true, envelope(nats::Kind::KEYFRAME, 1), std::string(200, '\0')},
        {"a scene where frames go", true, envelope(nats::Kind::SCENE, 1), good},
        {"a codec version not known", true, envelope(nats::Kind::KEYFRAME, 1, 9), good},
        {"a change with no keyframe before", true, envelope(nats::Kind::FRAME, 1), good},
    };
    for (const Bad& b : cases) {
        const bool queued = b.framed ? fake->publishBody("quorel.scene.frames", b.e, b.body)
                                     : fake->publish("quorel.scene.frames", b.body);
        ASSERT_TRUE(queued) << b.what;
    }
    // Numbered 2, while the bad messages that have an envelope carry 1, so the sequence checked
    // below shows which one was taken.
    ASSERT_TRUE(fake->publishBody("quorel.scene.frames", envelope(nats::Kind::KEYFRAME, 2), good));
    ASSERT_TRUE(fake->flush(EVENT_TIMEOUT).ok());
    // Messages on one subject come in order: once the good keyframe is
    // served, every bad one before it was taken.
    ASSERT_TRUE(watch.waitForStep(1));
    const RelayStatistics st = relayed.relay->statistics();
    // Several bad messages also claim to be keyframes, and nobody here answers keyframe requests,
    // so the single one counted is the good one.
    EXPECT_EQ(st.keyframes, 1u);
    // Six bad messages were sent. The lower bound leaves open whether each of them is counted as
    // refused.
    EXPECT_GE(st.refused, 4u);
    EXPECT_EQ(st.sequence, 2u);
    relayed.relay->stop();
    fake->stop();
}

}  // namespace
