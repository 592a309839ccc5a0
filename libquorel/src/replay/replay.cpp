#include <fcntl.h>
#include <mcap/reader.h>
#include <quorel/replay.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "record/frame_codec.h"
#include "replay/replay_snapshot.h"
#include "snapshot/snapshot_channel.h"
#include "snapshot/state_source_access.h"
#include "trace/trace.h"

namespace quorel {

namespace {

// The file is read in pieces of this size.
constexpr std::size_t READ_PIECE = 1 << 20;

using Clock = std::chrono::steady_clock;

// A keyframe: where its chunk (or its own record) starts, its step and time.
struct Keyframe {
    // Keyframes in the same chunk share this offset; their steps tell them apart when reading
    // starts there.
    std::uint64_t offset;
    std::uint64_t steps;
    double time;
};

// What a file of mode `mode` is when it is not a regular file.
const char* notRegular(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The name of an attachment from the head of its record (its fields up to
// the name), "" when the head does not hold it.
std::string attachmentName(const mcap::Bytes& head) {
    if (head.size < 20) return "";
    std::uint64_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint64_t>(head.data[16 + i]) << (8 * i);
    if (length > head.size - 20) return "";
    return std::string(reinterpret_cast<const char*>(head.data + 20), static_cast<std::size_t>(length));
}

// The reader's bounds for `options`: a record held whole is at most a
// chunk's worth of compressed data (zstd's bound for incompressible data)
// and its fields; records not needed are skipped by seeking.
mcap::ReaderLimits limitsOf(const ReplayOptions& options) {
    mcap::ReaderLimits limits;
    limits.maxChunkBytes = options.maxChunkBytes;
    limits.maxRecordBytes = options.maxChunkBytes + options.maxChunkBytes / 128 + (1u << 20);
    limits.skipUnneeded = true;
    return limits;
}

// Feeds `reader` the next piece of the file `fd` from where it expects it;
// finishes it at the end of the file.
void feed(int fd, mcap::StreamReader& reader, std::vector<std::uint8_t>& piece) {
    piece.resize(READ_PIECE);
    for (;;) {
        const ssize_t n = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(reader.inputOffset()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            reader.finish();
        else
            reader.append(piece.data(), static_cast<std::size_t>(n));
        return;
    }
}

// Where the chunks of the file `fd` of `size` bytes start, from the chunk
// index of its summary, and where the summary starts; none when the file
// has no footer or summary that can be read (the chunks are then found by
// reading from the start alone).
std::vector<std::uint64_t> chunkStartsOf(int fd, std::uint64_t size, const mcap::ReaderLimits& limits) {
    constexpr std::uint64_t FOOTER = mcap::RECORD_PREFIX_SIZE + 20 + mcap::MAGIC_SIZE;
    std::vector<std::uint64_t> starts;
    if (size < FOOTER + mcap::MAGIC_SIZE) return starts;
    std::uint8_t tail[FOOTER];
    if (::pread(fd, tail, FOOTER, static_cast<off_t>(size - FOOTER)) != static_cast<ssize_t>(FOOTER))
        return starts;
    mcap::Footer footer;
    if (tail[0] != mcap::OP_FOOTER ||
        std::memcmp(tail + FOOTER - mcap::MAGIC_SIZE, mcap::MAGIC, mcap::MAGIC_SIZE) != 0 ||
        !mcap::parseFooter({tail + mcap::RECORD_PREFIX_SIZE, 20}, footer) || footer.summaryStart == 0 ||
        footer.summaryStart >= size - FOOTER)
        return starts;
    // The summary starts with a record of a known opcode, or it is not used.
    std::uint8_t opening = 0;
    if (::pread(fd, &opening, 1, static_cast<off_t>(footer.summaryStart)) != 1 || opening == 0 ||
        opening > mcap::OP_DATA_END)
        return starts;
    mcap::StreamReader reader(limits, false, footer.summaryStart);
    reader.setFileSize(size);
    std::vector<std::uint8_t> piece;
    mcap::RecordView v;
    for (;;) {
        const mcap::ReadStatus s = reader.next(v);
        if (s == mcap::ReadStatus::NeedMore) {
            feed(fd, reader, piece);
            continue;
        }
        if (s != mcap::ReadStatus::Record || v.opcode == mcap::OP_FOOTER) break;
        mcap::ChunkIndex index;
        if (v.opcode != mcap::OP_CHUNK_INDEX || !v.whole || !mcap::parseChunkIndex(v.content, index))
            continue;
        // An index that does not match the file (a chunk's opcode where it
        // says, or the summary after it) is not used at all.
        std::uint8_t prefix[mcap::RECORD_PREFIX_SIZE];
        if (index.chunkStartOffset >= footer.summaryStart ||
            ::pread(fd, prefix, sizeof prefix, static_cast<off_t>(index.chunkStartOffset)) !=
                static_cast<ssize_t>(sizeof prefix) ||
            prefix[0] != mcap::OP_CHUNK)
            return {};
        starts.push_back(index.chunkStartOffset);
    }
    std::uint8_t first = 0;
    if (starts.empty() || ::pread(fd, &first, 1, static_cast<off_t>(footer.summaryStart)) != 1 ||
        first == 0 || first > mcap::OP_DATA_END)
        return {};
    starts.push_back(footer.summaryStart);
    return starts;
}

}  // namespace

class ReplayState {
  public:
    ReplayState(const std::string& path, const ReplayOptions& options);
    ~ReplayState();

    bool seek(double seconds);
    bool advance(int frames);
    bool seekTo(double seconds);
    bool start();
    void stop();
    bool playing() const { return thread_.joinable(); }
    // playing(), for other threads.
    std::atomic<bool> running_{false};

    bool ok_ = false;
    std::string error_;
    ReplayInfo info_;
    std::shared_ptr<SnapshotChannel> channel_ = std::make_shared<SnapshotChannel>();

    mutable std::mutex lock_;  // guards what the playing thread and callers share
    std::condition_variable wake_;
    bool stopping_ = false;
    bool finished_ = false;
    std::uint64_t steps_ = 0;
    double time_ = 0;

  private:
    bool scan();
    void scanMessage(const mcap::RecordView& v, recording::FrameState& state, std::uint64_t& ordinal);
    bool openAt(const Keyframe& k);
    bool readFrame(std::vector<std::uint8_t>& out);
    bool nextFrame(std::vector<std::uint8_t>& out);
    bool applyNext();
    void publish();
    void play();

    std::string path_;
    ReplayOptions options_;
    int fd_ = -1;
    std::uint16_t framesChannel_ = 0;
    bool haveFramesChannel_ = false;
    std::vector<Keyframe> keyframes_;
    std::vector<std::uint64_t> chunkStarts_;  // from the chunk index, if any
    double loopFrom_ = 0;                     // where a loop starts again, when sought
    bool loopFromSought_ = false;

    // The reading position: a reader from a keyframe's offset, the frame
    // read ahead and not applied yet, and the state the frames rebuild.
    std::unique_ptr<mcap::StreamReader> reader_;
    std::uint64_t skipBefore_ = 0;  // frames of fewer steps are skipped
    std::vector<std::uint8_t> pending_;
    bool havePending_ = false;
    recording::FrameState state_;
    std::shared_ptr<const Snapshot> published_;
    std::uint64_t contents_ = 0;
    std::thread thread_;
};

ReplayState::ReplayState(const std::string& path, const ReplayOptions& options)
    : path_(path), options_(options) {
    if (!(options_.speed > 0)) options_.speed = 1.0;
    // Without blocking: a FIFO without a writer would hold an ordinary open.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (fd_ < 0) {
        const int error = errno;
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            error_ = path + " is " + notRegular(st.st_mode) + ", not a regular file";
        else
            error_ = "cannot open " + path + ": " + std::strerror(error);
        return;
    }
    if (::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) {
        error_ = path + " is " + notRegular(st.st_mode) + ", not a regular file";
        return;
    }
    ok_ = scan();
}

ReplayState::~ReplayState() {
    // The playing thread reads from fd_, so it must be joined before the descriptor is closed.
    stop();
    if (fd_ >= 0) ::close(fd_);
}

void ReplayState::scanMessage(const mcap::RecordView& v, recording::FrameState& state,
                              std::uint64_t& ordinal) {
    mcap::Message m;
    if (!mcap::parseMessage(v.content, m)) return;
    if (!haveFramesChannel_ || m.channelId != framesChannel_) return;
    // Counted before the checks, so the number in a problem is the frame's place among all of
    // ours, while info_.frames counts only those applied.
    ordinal++;
    std::uint32_t kind;
    std::uint64_t steps;
    double time;
    std::string why;
    // The frame is applied, not just peeked at, because faults in its runs and deltas without
    // their base show only then.
    if (!recording::peekFrame(m.data.data, m.data.size, &kind, &steps, &time) ||
        !recording::applyFrame(m.data.data, m.data.size, state, &why)) {
        // Still empty only when peekFrame() refused and applyFrame() was not called.
        if (why.empty()) why = "a frame shorter than its header";
        info_.problems.push_back("frame " + std::to_string(ordinal) + " (offset " + std::to_string(v.offset) +
                                 "): " + why + "; skipped up to the next keyframe");
        // Makes applyFrame() refuse deltas until a keyframe comes. A delta on top of a state that
        // missed one would leave stale items in it.
        state.started = false;
        return;
    }
    if (kind == recording::FRAME_KEYFRAME) {
        // A message inside a chunk is reached by reading the chunk from its start, so the chunk's
        // offset is kept. For a keyframe inside a chunk at byte 5000, reading restarts at 5000.
        keyframes_.push_back({v.inChunk ? v.chunkOffset : v.offset, steps, time});
        info_.keyframes++;
    }
    if (info_.frames == 0) {
        info_.firstStep = steps;
        info_.firstTime = time;
    }
    info_.frames++;
    info_.lastStep = steps;
    info_.lastTime = time;
    // Overwritten by each good frame, so these end up as the counts of the last one.
    info_.planes = state.count(recording::SECTION_PLANES);
    info_.bodies = state.count(recording::SECTION_BODIES);
    info_.hinges = state.count(recording::SECTION_JOINTS);
}

bool ReplayState::scan() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        error_ = "cannot read " + path_ + ": " + std::strerror(errno);
        return false;
    }
    info_.fileBytes = static_cast<std::uint64_t>(st.st_size);
    mcap::StreamReader reader(limitsOf(options_));
    reader.setFileSize(info_.fileBytes);
    chunkStarts_ = chunkStartsOf(fd_, info_.fileBytes, limitsOf(options_));
    reader.setChunkStarts(chunkStarts_);
    std::vector<std::uint8_t> piece;
    std::uint64_t ordinal = 0;
    std::map<std::uint16_t, std::size_t> channelById;  // into info_.channels
    recording::FrameState state;
    mcap::RecordView v;
    int newerVersion = 0;
    for (;;) {
        const mcap::ReadStatus s = reader.next(v);
        if (s == mcap::ReadStatus::NeedMore) {
            feed(fd_, reader, piece);
            continue;
        }
        if (s == mcap::ReadStatus::Fault) {
            error_ = path_ + " is " + reader.fault();
            return false;
        }
        if (s == mcap::ReadStatus::End) info_.complete = true;
        if (s == mcap::ReadStatus::Truncated) info_.cutOff = true;
        if (s != mcap::ReadStatus::Record) break;
        if (v.opcode == mcap::OP_CHANNEL) {
            mcap::Channel c;
            if (!mcap::parseChannel(v.content, c) || channelById.count(c.id)) continue;
            channelById[c.id] = info_.channels.size();
            info_.channels.push_back({c.topic, c.messageEncoding, 0});
            if (c.topic != recording::FRAMES_TOPIC || c.messageEncoding != recording::FRAMES_ENCODING ||
                haveFramesChannel_)
                continue;
            int version = 0;
            for (const auto& kv : c.metadata)
                if (kv.first == recording::FRAMES_VERSION_KEY) version = std::atoi(kv.second.c_str());
            if (version > recording::FRAMES_VERSION) {
                newerVersion = version;
                continue;
            }
            haveFramesChannel_ = true;
            framesChannel_ = c.id;
        } else if (v.opcode == mcap::OP_MESSAGE) {
            mcap::Message m;
            if (mcap::parseMessage(v.content, m) && channelById.count(m.channelId)) {
                auto& c = info_.channels[channelById[m.channelId]];
                c.messages++;
                if (c.topic == recording::SCENE_TOPIC) info_.sceneUpdates++;
            }
            scanMessage(v, state, ordinal);
        } else if (v.opcode == mcap::OP_METADATA) {
            mcap::Metadata m;
            if (mcap::parseMetadata(v.content, m) && m.name == recording::METADATA_NAME)
                info_.metadata = m.metadata;
        } else if (v.opcode == mcap::OP_ATTACHMENT) {
            mcap::Attachment a;
            if (!v.whole)
                info_.attachments.push_back(attachmentName(v.content));
            else if (mcap::parseAttachment(v.content, a))
                info_.attachments.push_back(a.name);
        }
    }
    for (const std::string& n : reader.notes()) info_.problems.push_back(n);
    if (info_.cutOff)
        info_.problems.push_back("the file is cut off at byte " + std::to_string(reader.truncatedAt()) +
                                 " of " + std::to_string(info_.fileBytes) + ": replayed as far as it goes");
    if (!haveFramesChannel_) {
        if (newerVersion)
            error_ = path_ + " holds quorel frames of version " + std::to_string(newerVersion) +
                     ", newer than this program reads (version " + std::to_string(recording::FRAMES_VERSION) +
                     ")";
        else
            error_ = path_ + " has no channel of quorel frames (" + recording::FRAMES_TOPIC + ")";
    } else if (keyframes_.empty()) {
        error_ = path_ + " holds no frame that can be read";
    }
    if (!error_.empty() && !info_.problems.empty()) error_ += " (" + info_.problems.front() + ")";
    return error_.empty();
}

bool ReplayState::openAt(const Keyframe& k) {
    reader_ = std::make_unique<mcap::StreamReader>(limitsOf(options_), false, k.offset);
    reader_->setFileSize(info_.fileBytes);
    reader_->setChunkStarts(chunkStarts_);
    skipBefore_ = k.steps;
    havePending_ = false;
    state_ = recording::FrameState();
    return true;
}

// The next frame of ours from the reading position, in `out`.
bool ReplayState::readFrame(std::vector<std::uint8_t>& out) {
    if (!reader_) return false;
    std::vector<std::uint8_t> piece;
    mcap::RecordView v;
    for (;;) {
        const mcap::ReadStatus s = reader_->next(v);
        if (s == mcap::ReadStatus::NeedMore) {
            feed(fd_, *reader_, piece);
            continue;
        }
        if (s != mcap::ReadStatus::Record) return false;
        if (v.opcode != mcap::OP_MESSAGE) continue;
        mcap::Message m;
        if (!mcap::parseMessage(v.content, m) || m.channelId != framesChannel_) continue;
        std::uint32_t kind;
        std::uint64_t steps;
        double time;
        if (!recording::peekFrame(m.data.data, m.data.size, &kind, &steps, &time) || steps < skipBefore_)
            continue;
        out.assign(m.data.data, m.data.data + m.data.size);
        return true;
    }
}

bool ReplayState::nextFrame(std::vector<std::uint8_t>& out) {
    // The frame set aside comes before anything still in the file; reading past it would apply the
    // deltas out of order.
    if (havePending_) {
        out.swap(pending_);
        havePending_ = false;
        return true;
    }
    return readFrame(out);
}

// Applies the next frame that applies (a damaged one is passed over up to
// the next keyframe). Returns false at the end.
bool ReplayState::applyNext() {
    std::vector<std::uint8_t> frame;
    while (nextFrame(frame)) {
        if (recording::applyFrame(frame.data(), frame.size(), state_, nullptr)) return true;
        // From here deltas are refused, so the loop runs on until a keyframe applies or the frames
        // end.
        state_.started = false;
    }
    return false;
}

void ReplayState::publish() {
    published_ = replay::buildSnapshot(state_, published_.get(), &contents_);
    channel_->publish(published_);
    // Taken only for the two figures other threads read. The publishing above is done outside it,
    // so an observer may ask for steps() or time() meanwhile.
    std::lock_guard<std::mutex> guard(lock_);
    steps_ = published_->steps;
    time_ = published_->time;
}

bool ReplayState::seek(double seconds) {
    if (!ok_ || thread_.joinable()) return false;
    loopFrom_ = seconds;
    loopFromSought_ = true;
    return seekTo(seconds);
}

bool ReplayState::seekTo(double seconds) {
    // Finds the first keyframe later than `seconds` and steps back one: with keyframes at 0, 2 and
    // 4, seeking 3 starts from 2. A time before the first keyframe starts from the first. The
    // search relies on the keyframes being in order of time.
    auto k = std::upper_bound(keyframes_.begin(), keyframes_.end(), seconds,
                              [](double t, const Keyframe& key) { return t < key.time; });
    openAt(k == keyframes_.begin() ? keyframes_.front() : *(k - 1));
    if (!applyNext()) return false;
    // Forward up to the last frame at or before `seconds`.
    std::vector<std::uint8_t> frame;
    while (readFrame(frame)) {
        std::uint32_t kind;
        std::uint64_t steps;
        double time;
        recording::peekFrame(frame.data(), frame.size(), &kind, &steps, &time);
        if (time > seconds + 1e-9) {
            // This frame is past the target but already read; kept aside, it is the next one
            // advance() or play() applies.
            pending_.swap(frame);
            havePending_ = true;
            break;
        }
        if (!recording::applyFrame(frame.data(), frame.size(), state_, nullptr)) state_.started = false;
    }
    // A damaged frame near the target leaves no usable state, so this goes on to the next
    // keyframe, which may be later than `seconds`.
    if (!state_.started && !applyNext()) return false;
    // Published once, at the target; the frames passed on the way are not shown.
    publish();
    return true;
}

bool ReplayState::advance(int frames) {
    if (!ok_ || thread_.joinable()) return false;
    // On a fresh replay the first keyframe is published by seekTo() and counts as one frame, so
    // advance(3) publishes three in all.
    if (!reader_) {
        if (!seekTo(keyframes_.front().time)) return false;
        frames--;
    }
    for (int i = 0; i < frames; ++i) {
        // At the end of the recording the frames already published stay published, and false says
        // that fewer than asked were left.
        if (!applyNext()) return false;
        publish();
    }
    return true;
}

// The wall-clock moment a frame of simulated time `time` is due.
// Beyond this many wall seconds ahead a frame is due never (about 292
// years fit in the clock's nanoseconds): the quotient of a long recording
// by a slow speed saturates there instead of overflowing.
constexpr double FOREVER_SECONDS = 1e9;

static Clock::time_point dueAt(Clock::time_point wallOrigin, double simOrigin, double time, double speed) {
    const double seconds = (time - simOrigin) / speed;
    if (!(seconds < FOREVER_SECONDS))
        return wallOrigin + std::chrono::seconds(static_cast<long long>(FOREVER_SECONDS));
    if (!(seconds > 0)) return wallOrigin;
    return wallOrigin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void ReplayState::play() {
    if (!published_ && !seekTo(keyframes_.front().time)) return;
    for (;;) {
        auto wallOrigin = Clock::now();
        double simOrigin = published_->time;
        bool unpublished = false;
        std::vector<std::uint8_t> frame;
        while (nextFrame(frame)) {
            std::uint32_t kind;
            std::uint64_t steps;
            double time;
            recording::peekFrame(frame.data(), frame.size(), &kind, &steps, &time);
            if (time < simOrigin) {  // simulated time went back: count from here
                wallOrigin = Clock::now();
                simOrigin = time;
            }
            {
                std::unique_lock<std::mutex> guard(lock_);
                if (wake_.wait_until(guard, dueAt(wallOrigin, simOrigin, time, options_.speed),
                                     [&] { return stopping_; }))
                    return;
            }
            if (!recording::applyFrame(frame.data(), frame.size(), state_, nullptr)) {
                state_.started = false;
                continue;
            }
            unpublished = true;
            // When the next frame is due already, this one is folded into it.
            if (readFrame(pending_)) {
                havePending_ = true;
                double next;
                recording::peekFrame(pending_.data(), pending_.size(), &kind, &steps, &next);
                if (next >= simOrigin && dueAt(wallOrigin, simOrigin, next, options_.speed) <= Clock::now())
                    continue;
            }
            publish();
            unpublished = false;
        }
        if (unpublished && state_.started) publish();
        if (!options_.loop) break;
        // Again from the second sought last, else from the first frame.
        if (loopFromSought_) {
            if (!seekTo(loopFrom_)) break;
            continue;
        }
        openAt(keyframes_.front());
        if (!applyNext()) break;
        publish();
    }
    std::unique_lock<std::mutex> guard(lock_);
    finished_ = true;
    wake_.wait(guard, [&] { return stopping_; });
}

bool ReplayState::start() {
    if (!ok_ || thread_.joinable()) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = false;
        finished_ = false;
    }
    try {
        thread_ = std::thread([this] { play(); });
        running_ = true;
    } catch (const std::system_error& e) {
        trace(TRACE_ERRORS, "cannot start replaying: %s", e.what());
        return false;
    }
    return true;
}

void ReplayState::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    running_ = false;
}

namespace {
// A replay's control hooks, as its source lends them: pause stops the
// playing thread, resume starts it again, and a step while stopped advances
// one frame. The real-time factor is measured from the frames published:
// the simulated time they advanced over the last whole second.
class ReplayControl : public SourceControl {
  public:
    ReplayControl(Replay& replay, ReplayState& state) : replay_(replay), state_(state) {}

    bool paused() override { return !state_.running_; }

    void pause() override {
        std::lock_guard<std::mutex> guard(commands_);
        replay_.stop();
    }

    void resume() override {
        std::lock_guard<std::mutex> guard(commands_);
        if (!state_.running_) (void)replay_.start();
    }

    bool stepOnce() override {
        std::lock_guard<std::mutex> guard(commands_);
        return !state_.running_ && replay_.advance(1);
    }

    double realTimeFactor() override {
        using Clock = std::chrono::steady_clock;
        const auto now = Clock::now();
        const auto latest = state_.channel_->latest();
        const double time = latest ? latest->time : 0.0;
        std::lock_guard<std::mutex> guard(window_);
        if (windowStart_ == Clock::time_point()) {
            windowStart_ = now, windowTime_ = time;
        } else if (now - windowStart_ >= std::chrono::seconds(1)) {
            const double wall = std::chrono::duration<double>(now - windowStart_).count();
            factor_ = time >= windowTime_ ? (time - windowTime_) / wall : 0.0;
            windowStart_ = now, windowTime_ = time;
        }
        return state_.running_ ? factor_ : 0.0;
    }

  private:
    Replay& replay_;
    ReplayState& state_;
    std::mutex commands_;  // one command at a time
    std::mutex window_;    // guards what follows
    std::chrono::steady_clock::time_point windowStart_;
    double windowTime_ = 0;
    double factor_ = 0;
};
}  // namespace

Replay::Replay(const std::string& path, const ReplayOptions& options)
    : state_(std::make_shared<ReplayState>(path, options)),
      source_(StateSourceAccess::make(state_->channel_, std::make_unique<ReplayControl>(*this, *state_))) {}

Replay::~Replay() {
    StateSourceAccess::detach(*source_);
    state_->stop();
}

bool Replay::ok() const {
    return state_->ok_;
}

// The reference lives as long as this Replay and its text no longer changes after construction.
const std::string& Replay::error() const {
    return state_->error_;
}

// Complete once the constructor returns, because the scan runs there; seeking and playing do not
// alter it.
const ReplayInfo& Replay::info() const {
    return state_->info_;
}

Status Replay::seek(double seconds) {
    if (!state_->seek(seconds))
        return Status::failure(
            formatted("Replay::seek to %g s: the replay cannot be read or is playing", seconds));
    return Status();
}

bool Replay::advance(int frames) {
    return state_->advance(frames);
}

Status Replay::start() {
    if (!state_->start())
        return Status::failure("Replay::start: the replay cannot be read or its thread made");
    return Status();
}

void Replay::stop() {
    state_->stop();
}

bool Replay::playing() const {
    return state_->playing();
}

// Asks the flag under the lock because the playing thread sets it. It is false again after the
// next start().
bool Replay::finished() const {
    std::lock_guard<std::mutex> guard(state_->lock_);
    return state_->finished_;
}

// The step of the last snapshot published, not of a frame read ahead; 0 before the first.
std::uint64_t Replay::steps() const {
    std::lock_guard<std::mutex> guard(state_->lock_);
    return state_->steps_;
}

double Replay::time() const {
    std::lock_guard<std::mutex> guard(state_->lock_);
    return state_->time_;
}

std::shared_ptr<StateSource> Replay::source() const {
    return source_;
}

}  // namespace quorel
