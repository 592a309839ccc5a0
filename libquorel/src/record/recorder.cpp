#include <mcap/writer.h>
#include <ode/ode.h>
#include <quorel/recorder.h>
#include <quorel/world.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "record/frame_codec.h"
#include "scene_update/scene_update.h"
#include "sim/contacts.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"
#include "snapshot/snapshot_channel.h"
#include "snapshot/state_source_access.h"
#include "trace/trace.h"

namespace quorel {

namespace {

// Messages left out in a row for want of room before a bounded recording
// stops short of its bound.
constexpr int MAX_LEFT_OUT = 128;

}  // namespace

namespace {

// Snapshots waiting for the writer beyond this many, or holding more than
// this many bytes of records (counted as if none shared a chunk), are
// coalesced: the newest takes the place of the last one waiting.
constexpr std::size_t MAX_WAITING = 1024;
// This is 67,108,864 bytes. A single snapshot above it is still queued when nothing is waiting,
// since coalescing needs one to replace.
constexpr std::size_t MAX_WAITING_BYTES = 64u << 20;

// Must give the same figure for the same snapshot each time: published() adds it on entry and
// subtracts it when that snapshot is replaced.
std::size_t recordBytes(const Snapshot& s) {
    return (s.planeCount() + s.bodyCount + s.jointCount) * ELEMENT_WIRE_SIZE;
}

// The writer wakes at least this often to close chunks that are due.
constexpr std::chrono::milliseconds WRITER_TICK{200};

// "worlds/arm.sdf" gives "arm.sdf"; a path without a slash comes back whole, and one that ends in
// a slash gives an empty name.
std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Goes by the ending alone, and case counts: "arm.sdf" is application/xml, "arm.SDF" gets the
// general type.
std::string mediaTypeOf(const std::string& path) {
    auto ends = [&](const char* e) {
        const std::string s(e);
        // The sizes are compared first because the subtraction is unsigned and would wrap for a
        // path shorter than the ending.
        return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
    };
    if (ends(".sdf") || ends(".urdf") || ends(".xml") || ends(".world")) return "application/xml";
    return "application/octet-stream";
}

std::string utcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // gmtime_r fills our own tm instead of the static one gmtime shares between threads.
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace

// What a Recorder is: the queue the simulation fills, the writer thread
// that empties it and the file it writes. The channel holds it as an
// observer until stop().
class RecorderState : public SnapshotObserver {
  public:
    RecorderState(const RecorderOptions& options, std::shared_ptr<SnapshotChannel> channel,
                  std::shared_ptr<StateSource> source)
        : options_(options), channel_(std::move(channel)), source_(std::move(source)) {}

    // In the simulation thread: queues the snapshot, or coalesces it with
    // the last one waiting. Never waits for the writer.
    void published(const std::shared_ptr<const Snapshot>& snapshot) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Set by stop() and by endRecording(), so nothing joins the queue once the recording is
        // over.
        if (closed_) return;
        const std::size_t bytes = recordBytes(*snapshot);
        // With 1024 waiting, the next snapshot replaces the last and the queue stays at 1024. The
        // replaced state is lost, but later deltas stay right because they are computed from the
        // last snapshot written, not the last one published.
        if (!waiting_.empty() &&
            (waiting_.size() >= MAX_WAITING || waitingBytes_ + bytes > MAX_WAITING_BYTES)) {
            // The replaced snapshot's bytes come off here and the new one's are added below for
            // both branches, so waitingBytes_ stays the sum over the queue.
            waitingBytes_ -= recordBytes(*waiting_.back());
            waiting_.back() = snapshot;
            coalesced_++;
        } else {
            waiting_.push_back(snapshot);
        }
        waitingBytes_ += bytes;
        wake_.notify_one();
    }

    // Opens the file and writes what comes before the frames; the metadata
    // holds the world's step and ODE's parameters when `world` is given.
    bool open(const World* world, const std::string& path);
    bool startThread();
    bool stop();
    RecorderStatus status();
    std::string error() {
        std::lock_guard<std::mutex> guard(lock_);
        return error_;
    }
    bool ok_ = false;

  private:
    void run();
    void writeSnapshot(const std::shared_ptr<const Snapshot>& s);
    void writeScene(const std::shared_ptr<const Snapshot>& snapshot);
    void endRecording(const std::string& why);
    bool fits(std::size_t messageBytes);
    // For a message that does not fit: ends the recording when the file is
    // as full as the bound lets it be (within a tenth of it, or 1 MiB), or
    // when messages keep not fitting; else it is to be left out, and true
    // is returned.
    bool leaveOut();
    void boundReached();

    RecorderOptions options_;
    std::shared_ptr<SnapshotChannel> channel_;
    std::shared_ptr<StateSource> source_;  // what channel_ is read through
    mcap::Writer writer_;
    std::uint16_t framesChannel_ = 0, sceneChannel_ = 0;
    std::thread thread_;
    bool joined_ = false;

    std::mutex lock_;  // guards what follows up to the writer thread's own state
    std::condition_variable wake_;
    std::deque<std::shared_ptr<const Snapshot>> waiting_;
    std::size_t waitingBytes_ = 0;
    bool stopping_ = false;
    bool closed_ = false;  // no more snapshots are taken
    bool ended_ = false;   // the writer thread has closed the file
    std::uint64_t coalesced_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t bytes_ = 0;
    std::string error_;
    bool closedWhole_ = false;

    // The writer thread's own.
    std::shared_ptr<const Snapshot> last_;
    double firstTime_ = 0, lastKeyframe_ = 0, nextScene_ = 0, lastSceneKeyframe_ = 0;
    bool sceneStarted_ = false;
    std::uint32_t sequence_ = 0, sceneSequence_ = 0;
    std::uint64_t coalescedTraced_ = 0;
    std::vector<std::uint8_t> frame_;
    std::string json_;
    scene_update::Mapper mapper_;
    // The file's bound in bytes (0: none): the options', or the process's
    // limit of a file's size (RLIMIT_FSIZE) when that is less.
    std::uint64_t bound_ = 0;
    bool boundIsLimit_ = false;  // bound_ is RLIMIT_FSIZE's
    int leftOut_ = 0;            // messages left out in a row for want of room
};

bool RecorderState::open(const World* world, const std::string& path) {
    bound_ = options_.maxBytes;
    rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        (bound_ == 0 || limit.rlim_cur < bound_)) {
        bound_ = static_cast<std::uint64_t>(limit.rlim_cur);
        boundIsLimit_ = true;
    }
    if (!writer_.open(path)) {
        error_ = writer_.error();
        trace(TRACE_ERRORS, "cannot record: %s", error_.c_str());
        return false;
    }
    framesChannel_ =
        writer_.addChannel(0, recording::FRAMES_TOPIC, recording::FRAMES_ENCODING,
                           {{recording::FRAMES_VERSION_KEY, std::to_string(recording::FRAMES_VERSION)}});
    if (options_.sceneRate > 0) {
        const std::uint16_t schema = writer_.addSchema(
            scene_update::SCHEMA_NAME, scene_update::SCHEMA_ENCODING, scene_update::jsonSchema());
        sceneChannel_ =
            writer_.addChannel(schema, recording::SCENE_TOPIC, scene_update::MESSAGE_ENCODING, {});
    }
    char number[64];
    mcap::KeyValues meta = {{"program", options_.program}, {"recorded_at", utcNow()}};
    if (world) {
        std::snprintf(number, sizeof number, "%.17g", world->timeStep());
        meta.emplace_back("step_seconds", number);
        meta.emplace_back("first_step", std::to_string(world->steps()));
        meta.emplace_back("ode_solver", "quickstep");
        std::snprintf(number, sizeof number, "%.17g", DEFAULT_FRICTION);
        meta.emplace_back("ode_contact_friction", number);
        meta.emplace_back("ode_random_state", std::to_string(dRandGetSeed()));
    } else {
        const auto latest = channel_->latest();
        meta.emplace_back("first_step", std::to_string(latest ? latest->steps : 0));
    }
    for (const auto& kv : options_.metadata) meta.push_back(kv);
    writer_.addMetadata(recording::METADATA_NAME, meta);
    if (!options_.sceneFile.empty()) {
        std::ifstream in(options_.sceneFile, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad() || !in.is_open())
            trace(TRACE_ERRORS, "cannot attach the scene file %s", options_.sceneFile.c_str());
        else
            writer_.attach(baseName(options_.sceneFile), mediaTypeOf(options_.sceneFile), 0, 0, data.data(),
                           data.size());
    }
    if (writer_.failed() || framesChannel_ == 0) {
        error_ = writer_.error();
        writer_.close();
        return false;
    }
    return true;
}

bool RecorderState::startThread() {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        error_ = std::string("cannot start the writer thread: ") + e.what();
        trace(TRACE_ERRORS, "cannot record: %s", error_.c_str());
        // No writer thread exists to close the file, so it is closed here.
        writer_.close();
        return false;
    }
    return true;
}

void RecorderState::run() {
    std::deque<std::shared_ptr<const Snapshot>> batch;
    for (;;) {
        bool stopping;
        std::uint64_t coalesced;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // A timeout goes on with an empty batch, so that tick() below is still called while
            // the simulation is paused.
            wake_.wait_for(guard, WRITER_TICK, [&] { return stopping_ || !waiting_.empty(); });
            // The queue and the stopping flag are taken under one lock. stop() sets closed_
            // together with stopping_, so a batch taken with stopping set is the last one, and it
            // is written before the loop ends.
            batch.swap(waiting_);
            waitingBytes_ = 0;
            stopping = stopping_;
            coalesced = coalesced_;
        }
        // coalesced_ is a running total: if 5 were traced before and it is now 12, this reports 7.
        if (coalesced > coalescedTraced_) {
            trace(TRACE_ERRORS, "recording fell behind: %llu snapshots coalesced into later frames",
                  static_cast<unsigned long long>(coalesced - coalescedTraced_));
            coalescedTraced_ = coalesced;
        }
        for (const auto& s : batch) {
            // A bound or a failed write can end the recording in the middle of a batch; the rest
            // is then dropped. Only this thread sets ended_, so it may read it without the lock.
            if (!ended_) writeSnapshot(s);
        }
        batch.clear();
        if (!ended_ && !writer_.tick()) endRecording("cannot write the recording: " + writer_.error());
        {
            std::lock_guard<std::mutex> guard(lock_);
            bytes_ = writer_.fileBytes();
        }
        if (stopping) break;
    }
    const bool whole = writer_.close();
    std::lock_guard<std::mutex> guard(lock_);
    closedWhole_ = whole && !writer_.failed();
    bytes_ = writer_.fileBytes();
    ended_ = true;
}

// Stops taking snapshots for a reason of the recording's own (a bound, a
// full disk); the file is closed when stop() is called or at once here.
void RecorderState::endRecording(const std::string& why) {
    trace(TRACE_ERRORS, "recording stopped: %s", why.c_str());
    writer_.close();
    std::lock_guard<std::mutex> guard(lock_);
    error_ = why;
    closed_ = true;
    ended_ = true;
    waiting_.clear();
    waitingBytes_ = 0;
    bytes_ = writer_.fileBytes();
}

// Whether a message of `messageBytes` can be written and the file still be
// closed within its bound: the open chunk is written early when only that
// makes room (zstd's bound for it is more than it takes).
bool RecorderState::fits(std::size_t messageBytes) {
    if (bound_ == 0) return true;
    const auto total = [&] {
        return writer_.fileBytes() + writer_.closingBytes() + writer_.chunkBoundWith(messageBytes);
    };
    if (total() <= bound_) return true;
    if (writer_.pendingBytes() == 0 || !writer_.flush()) return false;
    return total() <= bound_;
}

bool RecorderState::leaveOut() {
    const std::uint64_t room = writer_.fileBytes() + writer_.closingBytes() + writer_.chunkBoundWith(0);
    const std::uint64_t left = room < bound_ ? bound_ - room : 0;
    if (writer_.failed() || ++leftOut_ > MAX_LEFT_OUT ||
        left <= std::min<std::uint64_t>(bound_ / 10, 1u << 20)) {
        boundReached();
        return false;
    }
    return true;
}

void RecorderState::boundReached() {
    if (writer_.failed()) {
        endRecording(writer_.error());
        return;
    }
    endRecording(boundIsLimit_ ? "the recording reached the limit of a file's size (ulimit -f), " +
                                     std::to_string(bound_) + " bytes"
                               : "the recording reached its bound of " + std::to_string(bound_) + " bytes");
}

void RecorderState::writeSnapshot(const std::shared_ptr<const Snapshot>& s) {
    // Never backwards, and never the same snapshot twice.
    if (last_ && (s->steps < last_->steps || s == last_)) return;
    if (!last_) firstTime_ = lastKeyframe_ = nextScene_ = s->time;
    if (options_.maxSeconds > 0 && s->time - firstTime_ > options_.maxSeconds + 1e-9) {
        endRecording("the recording reached its bound of " + std::to_string(options_.maxSeconds) +
                     " simulated seconds");
        return;
    }
    const bool keyframe = !last_ || s->time - lastKeyframe_ >= options_.keyframeSeconds - 1e-9;
    recording::encodeFrame(keyframe ? nullptr : last_.get(), *s, frame_);
    const std::uint64_t t = scene_update::nanoseconds(s->time);
    if (!fits(frame_.size())) {
        // Left out, the next frame written carries its changes.
        if (!leaveOut()) return;
        std::lock_guard<std::mutex> guard(lock_);
        coalesced_++;
        return;
    }
    if (!writer_.write(framesChannel_, sequence_++, t, t, frame_.data(), frame_.size())) {
        endRecording(writer_.error());
        return;
    }
    if (keyframe) lastKeyframe_ = s->time;
    leftOut_ = 0;
    last_ = s;
    {
        std::lock_guard<std::mutex> guard(lock_);
        frames_++;
    }
    if (sceneChannel_ && s->time >= nextScene_ - 1e-9) writeScene(s);
    if (writer_.failed()) endRecording(writer_.error());
}

void RecorderState::writeScene(const std::shared_ptr<const Snapshot>& snapshot) {
    const Snapshot& s = *snapshot;
    nextScene_ += 1.0 / options_.sceneRate;
    if (nextScene_ <= s.time) nextScene_ = s.time + 1.0 / options_.sceneRate;
    const std::uint64_t t = scene_update::nanoseconds(s.time);
    const auto runs = scene_update::runsOf(FrameAccess::make(snapshot));
    if (!sceneStarted_ || s.time - lastSceneKeyframe_ >= options_.sceneKeyframeSeconds - 1e-9) {
        mapper_.keyframe(runs, t, json_);
        lastSceneKeyframe_ = s.time;
        sceneStarted_ = true;
    } else if (!mapper_.update(runs, t, json_)) {
        return;
    }
    if (!fits(json_.size())) {
        // Left out, the next scene message is a whole one.
        if (leaveOut()) sceneStarted_ = false;
        return;
    }
    writer_.write(sceneChannel_, sceneSequence_++, t, t, json_.data(), json_.size());
}

bool RecorderState::stop() {
    channel_->removeObserver(this);
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        closed_ = true;
        wake_.notify_one();
    }
    // Joined without holding lock_, which the writer thread needs in order to finish. A second
    // call skips the join and returns the same result.
    if (!joined_ && thread_.joinable()) thread_.join();
    joined_ = true;
    std::lock_guard<std::mutex> guard(lock_);
    return closedWhole_;
}

RecorderStatus RecorderState::status() {
    std::lock_guard<std::mutex> guard(lock_);
    RecorderStatus st;
    // Turns false as soon as a bound or an error ends the recording, even before stop() is called;
    // stopReason then holds the cause.
    st.recording = ok_ && !closed_ && !ended_;
    st.frames = frames_;
    st.coalesced = coalesced_;
    st.bytes = bytes_;
    st.stopReason = error_;
    return st;
}

Recorder::Recorder(World& world, const std::string& path, const RecorderOptions& options) {
    snapshotOf(world);  // there is one to start from
    begin(world.source(), &world, path, options);
}

Recorder::Recorder(std::shared_ptr<StateSource> source, const std::string& path,
                   const RecorderOptions& options) {
    if (!source) source = StateSourceAccess::make(nullptr);
    begin(std::move(source), nullptr, path, options);
}

void Recorder::begin(std::shared_ptr<StateSource> source, const World* world, const std::string& path,
                     const RecorderOptions& options) {
    auto channel = StateSourceAccess::channel(*source);
    state_ = std::make_shared<RecorderState>(options, channel, std::move(source));
    if (!state_->open(world, path)) return;
    channel->addObserver(state_);
    // What was published before the observer came: the latest, unless a
    // newer one is already waiting.
    if (auto latest = channel->latest()) state_->published(latest);
    if (!state_->startThread()) {
        channel->removeObserver(state_.get());
        return;
    }
    state_->ok_ = true;
    trace(TRACE_DETAILS, "recording to %s", path.c_str());
}

Recorder::~Recorder() {
    (void)stop();
}

bool Recorder::ok() const {
    return state_->ok_;
}

std::string Recorder::error() const {
    return state_->error();
}

Status Recorder::stop() {
    if (!state_->ok_ || !state_->stop()) {
        const std::string why = error();
        return Status::failure(why.empty() ? std::string("the recording was not closed whole") : why);
    }
    return Status();
}

RecorderStatus Recorder::status() const {
    return state_->status();
}

}  // namespace quorel
