// The public view of published states: a world's and a replay's source,
// their frames, observers and control hooks, and a source that outlives
// what published on it. On the public API alone (linked with libquorel.so).
#include <gtest/gtest.h>
#include <quorel/frame.h>
#include <quorel/quorel.h>
#include <quorel/records.h>
#include <quorel/state_source.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "scenes.h"

using namespace quorel;

namespace {

// Runs short simulations and replays and checks them through their StateSource: frames by
// latest(), each published step by an observer that fills a StepLog, control by pause(), resume()
// and stepOnce(). Where a source must outlive its publisher, the world or replay lives in an inner
// block and the checks follow it. The ReplayedSource fixture first records a world to a file of
// its own, named with the process id so that concurrent runs keep apart, and the replay tests read
// that file.
std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/quorel-state-source-test-" + std::to_string(::getpid()) + "-" +
           name;
}

// The steps of the frames an observer was given, in order.
class StepLog {
  public:
    // The observer holds a pointer to this log, so the log must stay in place for as long as the
    // source may call it.
    StateSource::Observer observer() {
        return [this](const Frame& f) {
            std::lock_guard<std::mutex> guard(lock_);
            steps_.push_back(f.step());
        };
    }
    // Returns a copy taken under the lock, so a caller can compare it while an observer still
    // appends from another thread.
    std::vector<std::uint64_t> steps() {
        std::lock_guard<std::mutex> guard(lock_);
        return steps_;
    }

  private:
    std::mutex lock_;
    std::vector<std::uint64_t> steps_;
};

// Adds up the runs' counts and checks that each run starts where the one before ended: first 0
// with count 2, then first 2 with count 1, gives 3. A gap or an overlap fails the test, yet the
// sum is still returned.
std::size_t runTotal(const std::vector<RecordRun>& runs) {
    std::size_t total = 0;
    for (const auto& r : runs) {
        EXPECT_EQ(r.first, total);  // runs cover elements in order
        total += r.count;
    }
    return total;
}

TEST(StateSource, AWorldsFramesAndObserversFollowEachStep) {
    World world(0, 0, -9.81);
    auto scene = testsupport::buildDemoScene(world);
    auto source = world.source();
    ASSERT_TRUE(source);
    EXPECT_EQ(source, world.source());  // one source for the life of the world
    StepLog log;
    const std::uint64_t id = source->observe(log.observer());
    EXPECT_NE(id, 0u);
    ASSERT_TRUE(world.step(3).ok());
    // One call of step(3) gives three frames, not just the last one.
    EXPECT_EQ(log.steps(), (std::vector<std::uint64_t>{1, 2, 3}));

    const Frame f = source->latest();
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.step(), 3u);
    EXPECT_DOUBLE_EQ(f.time(), 3 * world.timeStep());
    EXPECT_EQ(f.planeCount(), 1u);
    EXPECT_EQ(f.bodyCount(), 2u);
    EXPECT_EQ(f.jointCount(), 1u);
    EXPECT_EQ(runTotal(f.planes()), 1u);
    EXPECT_EQ(runTotal(f.bodies()), 2u);
    EXPECT_EQ(runTotal(f.joints()), 1u);
    // One plane, two bodies and one joint make four elements of equal size on the wire.
    EXPECT_EQ(f.records().size(), 4 * ELEMENT_WIRE_SIZE);
    EXPECT_TRUE(f.sameAs(source->latest()));

    source->unobserve(id);
    source->unobserve(id);  // unknown by now: ignored
    ASSERT_TRUE(world.step(1).ok());
    // Step 4 came after unobserve(), so the log still holds only steps 1 to 3.
    EXPECT_EQ(log.steps().size(), 3u);
    EXPECT_FALSE(f.sameAs(source->latest()));
    EXPECT_EQ(f.step(), 3u);  // a frame held keeps its state
}

TEST(StateSource, AFrameHoldsEachBodysBoundingSphere) {
    World world(0, 0, -9.81);
    auto box = testsupport::makeBoxAt(world, 0.4f, 0.4f, 0.4f, 1, 1, 2, 3);
    auto ball = testsupport::makeSphereAt(world, 0.5f, 1, -1, 0, 4);
    ASSERT_TRUE(world.step(1).ok());
    const Frame f = world.source()->latest();
    struct Case {
        std::size_t index;
        bool found;
        double minRadius;
    };
    // A box of edge 0.4 has a half diagonal of 0.2 * sqrt(3), about 0.346, and the ball a radius
    // of 0.5; both are lowered by 1e-4 for rounding. Index 2 is one past the last body.
    for (const Case& c :
         {Case{0, true, 0.2 * std::sqrt(3.0) - 1e-4}, Case{1, true, 0.5 - 1e-4}, Case{2, false, 0}}) {
        SCOPED_TRACE(c.index);
        BoundingSphere s;
        // A radius no real sphere has, so that a write in the not-found case would show.
        s.radius = -1;
        ASSERT_EQ(f.bodySphere(c.index, s), c.found);
        if (!c.found) {
            EXPECT_EQ(s.radius, -1);  // left as it was
            continue;
        }
        EXPECT_GE(s.radius, c.minRadius);
        // Read after the step with no further step since, so it matches the state the frame holds.
        const Vec3 at = c.index == 0 ? box->position() : ball->position();
        const double dx = s.center.x - at.x, dy = s.center.y - at.y, dz = s.center.z - at.z;
        // The sphere encloses the body if the distance between centres plus the body's own radius
        // stays within its radius: a ball of 0.5 whose centre is 0.05 off needs at least 0.55.
        EXPECT_LE(std::sqrt(dx * dx + dy * dy + dz * dz) + c.minRadius, s.radius + 1e-4);
    }
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(Frame().bodyCount(), 0u);
}

TEST(StateSource, AWorldsControlHooksPauseStepAndResumeItsThread) {
    World world(0, 0, -9.81);
    auto scene = testsupport::buildDemoScene(world);
    auto source = world.source();
    EXPECT_TRUE(source->controllable());
    source->pause();  // before start(): the thread starts paused
    ASSERT_TRUE(world.start().ok());
    EXPECT_TRUE(source->paused());
    EXPECT_TRUE(world.paused());
    EXPECT_EQ(source->realTimeFactor(), 0.0);
    const std::uint64_t before = source->latest().step();
    ASSERT_TRUE(source->stepOnce());
    // The new frame is there as soon as stepOnce() returns, so no wait is needed. The thread is
    // paused, so nothing else can move the count on from `before`.
    EXPECT_EQ(source->latest().step(), before + 1);
    source->resume();
    EXPECT_FALSE(source->paused());
    EXPECT_FALSE(source->stepOnce());  // not while running
    world.stop();
}

TEST(StateSource, OutlivesItsWorldWithTheLastStateAndHooksThatDoNothing) {
    std::shared_ptr<StateSource> source;
    std::uint64_t last = 0;
    {
        World world(0, 0, -9.81);
        auto scene = testsupport::buildDemoScene(world);
        ASSERT_TRUE(world.step(5).ok());
        source = world.source();
        // Read while the world still exists, to compare with what the source holds after it is
        // gone.
        last = source->latest().step();
    }
    EXPECT_FALSE(source->controllable());
    // Not a sign of a running world: with nothing left to control, the source answers false here
    // and to controllable() alike.
    EXPECT_FALSE(source->paused());
    source->pause();
    source->resume();
    EXPECT_FALSE(source->stepOnce());
    EXPECT_EQ(source->realTimeFactor(), 0.0);
    EXPECT_EQ(source->latest().step(), last);
    EXPECT_EQ(source->latest().bodyCount(), 2u);

    // A server made on it serves that state.
    ServerOptions o;
    o.port = 0;
    Server server(source, o);
    EXPECT_TRUE(server.ok()) << server.error();
}

// A recording made through a world's source, replayed through the replay's.
class ReplayedSource : public ::testing::Test {
  protected:
    static constexpr int STEPS = 20;
    // The recorder is attached before the first step, so that it sees all of them, and stopped
    // before its frames are counted. World and recorder are both gone when this returns, which
    // leaves the tests the file alone.
    void SetUp() override {
        path_ = tempPath("replay.mcap");
        World world(0, 0, -9.81);
        auto scene = testsupport::buildDemoScene(world);
        RecorderOptions o;
        o.program = "state_source_test";
        Recorder recorder(world.source(), path_, o);
        ASSERT_TRUE(recorder.ok()) << recorder.error();
        ASSERT_TRUE(world.step(STEPS).ok());
        ASSERT_TRUE(recorder.stop().ok());
        // Nothing was published before the first step: a frame a step.
        EXPECT_EQ(recorder.status().frames, static_cast<std::uint64_t>(STEPS));
    }
    // GoogleTest calls this even when an assertion in SetUp() failed; the result of remove() is
    // ignored, as the file may not exist then.
    void TearDown() override { std::remove(path_.c_str()); }
    std::string path_;
};

TEST_F(ReplayedSource, StepsOneFrameWhileStoppedAndPlaysOnResume) {
    Replay replay(path_);
    ASSERT_TRUE(replay.ok()) << replay.error();
    auto source = replay.source();
    EXPECT_TRUE(source->paused());  // not playing
    StepLog log;
    const std::uint64_t id = source->observe(log.observer());
    ASSERT_TRUE(source->stepOnce());
    ASSERT_TRUE(source->stepOnce());
    const auto stepped = log.steps();
    ASSERT_EQ(stepped.size(), 2u);
    EXPECT_LT(stepped[0], stepped[1]);
    EXPECT_EQ(source->latest().step(), stepped[1]);
    EXPECT_EQ(source->latest().bodyCount(), 2u);

    source->resume();
    // The source's hooks act on the replay itself, so its own playing() changes with them.
    EXPECT_TRUE(replay.playing());
    EXPECT_FALSE(source->paused());
    EXPECT_FALSE(source->stepOnce());  // not while playing
    source->pause();
    EXPECT_FALSE(replay.playing());
    EXPECT_TRUE(source->paused());
    // The log is declared after the replay and so destroyed before it; the observer has to be gone
    // by then.
    source->unobserve(id);
}

TEST_F(ReplayedSource, OutlivesItsReplay) {
    std::shared_ptr<StateSource> source;
    {
        Replay replay(path_);
        // Gives the source a frame to keep, which the last check finds once the replay is gone.
        ASSERT_TRUE(replay.advance(3));
        source = replay.source();
    }
    EXPECT_FALSE(source->controllable());
    EXPECT_FALSE(source->stepOnce());
    source->resume();
    EXPECT_FALSE(source->paused());
    EXPECT_FALSE(source->latest().empty());
}

}  // namespace
