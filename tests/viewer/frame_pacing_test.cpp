/*
 * Drives a FramePacer with an invented clock, so nothing sleeps and times can be compared exactly.
 * Each round asks how long to wait, moves the time on by that much, and reports the frame as asked
 * for, swapped or skipped. The tests cover pacing by the clock, the two probing phases that decide
 * whether swaps can set the pace, and the median helper.
 */
#include "math/frame_pacing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;
using Mode = FramePacer::Mode;

// One hour past the clock's epoch, so that the start differs from a default time point.
const Clock::time_point kStart = Clock::time_point() + 1h;
constexpr Clock::duration kPeriod = FramePacer::FRAME_PERIOD;

// Runs frames the way the frame loop does: wait until due, ask for the
// frame, draw it in `drawTime`, swap. Returns the time after `frames` frames.
Clock::time_point runFrames(FramePacer& pacer, Clock::time_point now, int frames, Clock::duration drawTime) {
    // The order matters: the wait is added before the frame is asked for, and the drawing time
    // before the swap is reported, so the pacer sees both ends of each frame. In the probing tests
    // `drawTime` also includes the time a blocking swap would take.
    for (int i = 0; i < frames; ++i) {
        now += pacer.wait(now);
        pacer.asked(now);
        now += drawTime;
        pacer.swapped(now);
    }
    return now;
}

TEST(FramePacer, WithoutASwapIntervalFramesFollowTheClockAtSixtyASecond) {
    FramePacer pacer(false);
    EXPECT_EQ(pacer.mode(), Mode::Timed);
    EXPECT_EQ(pacer.swapInterval(), 0);
    // Asking for the wait does not use up the frame: runFrames asks again at the same time and
    // also starts at once.
    EXPECT_EQ(pacer.wait(kStart), Clock::duration::zero()) << "the first frame is due at once";
    const Clock::time_point end = runFrames(pacer, kStart, 61, 1ms);
    // 60 periods after the first frame, the 61st ends 1 ms into its slot.
    EXPECT_EQ(end, kStart + 60 * kPeriod + 1ms);
    EXPECT_EQ(pacer.wait(end), kPeriod - 1ms);
}

TEST(FramePacer, SkippedFramesKeepTheSameRhythm) {
    FramePacer pacer(false);
    Clock::time_point now = kStart;
    for (int i = 0; i < 10; ++i) {
        now += pacer.wait(now);
        pacer.skipped(now);
    }
    // Ten rounds hold nine waits, because the first is due at once.
    EXPECT_EQ(now, kStart + 9 * kPeriod);
    EXPECT_EQ(pacer.wait(now), kPeriod);
}

// A frame of 40 ms overruns its period, so the next is due immediately. The lost periods are
// dropped: three fast frames afterwards still need at least two full periods between the first
// start and the last.
TEST(FramePacer, SlowFramesRunBackToBackWithoutCatchingUpLater) {
    FramePacer pacer(false);
    Clock::time_point now = runFrames(pacer, kStart, 10, 40ms);
    EXPECT_EQ(now, kStart + 10 * 40ms) << "each frame starts as soon as the last ends";
    // Fast frames again: one a period from now, not a burst for the time lost.
    const Clock::time_point fast = runFrames(pacer, now, 3, 1ms);
    EXPECT_GE(fast - now, 2 * kPeriod);
}

// Without a swap nothing could block, so being asked must be enough to start a period's wait. This
// holds while probing too, where drawn frames would run back to back.
TEST(FramePacer, AWindowThatDrawsNothingIsAskedOnceAPeriod) {
    for (bool canSync : {false, true}) {
        SCOPED_TRACE(canSync ? "probing" : "timed");
        FramePacer pacer(canSync);
        Clock::time_point now = kStart;
        for (int i = 0; i < 5; ++i) {
            now += pacer.wait(now);
            pacer.asked(now);  // never drawn: no swap follows
        }
        EXPECT_EQ(now, kStart + 4 * kPeriod);
    }
}

// Both times cover a whole frame, drawing and swap together.
struct ProbeCase {
    const char* name;
    Clock::duration unsynced;  // frame time with a swap interval of 0
    Clock::duration synced;    // with 1
    Mode expected;
};

TEST(FramePacer, ProbingSeesWhetherSwapsBlock) {
    // A longer frame with the interval on is not enough. 40 ms growing to 50 ms stays Timed, and
    // so does 100 us growing to 1 ms, although that is ten times as long; 500 us growing to 6.944
    // ms counts as a blocking swap.
    const ProbeCase cases[] = {
        {"60 Hz display", 1ms, kPeriod, Mode::Synced},
        {"144 Hz display", 500us, 6944us, Mode::Synced},
        {"interval accepted, not honoured", 1ms, 1ms, Mode::Timed},
        {"slow scene, either way", 40ms, 50ms, Mode::Timed},
        {"faster than any display", 100us, 1ms, Mode::Timed},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FramePacer pacer(true);
        EXPECT_EQ(pacer.mode(), Mode::ProbeUnsynced);
        EXPECT_EQ(pacer.swapInterval(), 0);
        EXPECT_TRUE(pacer.probing());
        // One more frame than intervals: the first swap only starts the count.
        Clock::time_point now = runFrames(pacer, kStart, FramePacer::PROBE_FRAMES + 1, c.unsynced);
        EXPECT_EQ(pacer.mode(), Mode::ProbeSynced);
        EXPECT_EQ(pacer.swapInterval(), 1);
        EXPECT_EQ(now, kStart + (FramePacer::PROBE_FRAMES + 1) * c.unsynced)
            << "probe frames run back to back";
        // The second phase needs its own extra frame, because its intervals are counted afresh
        // from its first swap. Only after it does the pacer settle on a mode.
        now = runFrames(pacer, now, FramePacer::PROBE_FRAMES + 1, c.synced);
        EXPECT_EQ(pacer.mode(), c.expected);
        EXPECT_FALSE(pacer.probing());
        // A pacer that falls back to the clock must also give up the interval of 1 it was trying.
        EXPECT_EQ(pacer.swapInterval(), c.expected == Mode::Synced ? 1 : 0);
    }
}

TEST(FramePacer, SyncedFramesGoBackToBackAndSkippedOnesWaitAPeriod) {
    FramePacer pacer(true);
    Clock::time_point now = runFrames(pacer, kStart, FramePacer::PROBE_FRAMES + 1, 1ms);
    now = runFrames(pacer, now, FramePacer::PROBE_FRAMES + 1, kPeriod);
    ASSERT_EQ(pacer.mode(), Mode::Synced);
    EXPECT_EQ(pacer.wait(now), Clock::duration::zero()) << "the swap waited already";
    pacer.skipped(now);
    // A skipped frame has no swap to wait in, so the clock has to supply the period.
    EXPECT_EQ(pacer.wait(now), kPeriod);
}

TEST(FramePacer, AnIntervalTheGlRefusesLeavesFramesToTheClock) {
    FramePacer pacer(true);
    // Called before any frame, this ends the probing at once, and the first frame is still due
    // without a wait: four frames take three periods and the last one's 1 ms.
    pacer.syncUnavailable();
    EXPECT_EQ(pacer.mode(), Mode::Timed);
    EXPECT_FALSE(pacer.probing());
    const Clock::time_point end = runFrames(pacer, kStart, 4, 1ms);
    EXPECT_EQ(end, kStart + 3 * kPeriod + 1ms);
}

// The input need not be sorted, and an empty list gives zero. With an even count the upper of the
// two middle values is taken, not their mean: 1, 2, 3, 4 gives 3.
TEST(FramePacer, MedianOfDurations) {
    EXPECT_EQ(medianDuration({}), Clock::duration::zero());
    EXPECT_EQ(medianDuration({3ms}), 3ms);
    EXPECT_EQ(medianDuration({5ms, 1ms, 3ms}), 3ms);
    EXPECT_EQ(medianDuration({4ms, 1ms, 3ms, 2ms}), 3ms);
}

}  // namespace
