// Replays a recording made by Recorder as a source of published states
// (source()) that a Server serves like a live world.
//
// Opening a recording reads it once from start to end: its channels, where
// its keyframes are, how long it lasts, and what is wrong with it. A file
// that is not MCAP, has no channel of our frames, has our frames in a
// version newer than this library knows, or holds no frame that can be read
// cannot be replayed (ok() is false, error() says why). A file cut off, or
// with damaged chunks, is replayed as far as it can be; info().problems
// says what is missing.
//
// Frames are published on source() in simulated time: at speed 1, one
// simulated second a wall second. At the end the last frame stays
// published unless `loop` starts again from the first frame.
//
// Thread-safety: the methods may be called from any thread, not at the same
// time on one Replay; the frames go out on the source, which any number of
// servers may read.
#pragma once

#include <quorel/export.h>
#include <quorel/status.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorel {

class StateSource;
class ReplayState;

// What a recording holds, as far as it could be read.
struct ReplayInfo {
    std::uint64_t fileBytes = 0;     // size of the file
    bool complete = false;           // read to its footer
    bool cutOff = false;             // ended before its footer
    std::uint64_t frames = 0;        // frames of ours that could be read
    std::uint64_t keyframes = 0;     // of which whole keyframes
    std::uint64_t firstStep = 0;     // step number of the first frame
    std::uint64_t lastStep = 0;      // step number of the last frame
    double firstTime = 0;            // simulated seconds of the first frame
    double lastTime = 0;             // simulated seconds of the last frame
    std::uint64_t planes = 0;        // planes in the last frame
    std::uint64_t bodies = 0;        // bodies in the last frame
    std::uint64_t hinges = 0;        // hinges in the last frame
    std::uint64_t sceneUpdates = 0;  // foxglove.SceneUpdate messages
    // One channel of the file.
    struct Channel {
        std::string topic;           // its topic
        std::string encoding;        // its message encoding
        std::uint64_t messages = 0;  // messages read on it
    };
    std::vector<Channel> channels;                              // every channel, in file order
    std::vector<std::pair<std::string, std::string>> metadata;  // of the "quorel" metadata record
    std::vector<std::string> attachments;                       // names of the attachments
    std::vector<std::string> problems;                          // what is missing or was skipped, a line each
};

// How a recording is played in the wall clock.
struct ReplayOptions {
    double speed = 1.0;  // simulated seconds a wall second, > 0
    bool loop = false;   // start again at the end (at the second last sought, else the first frame)
    // A chunk that declares more bytes than this uncompressed makes the
    // file unreplayable (ok() false, error() names the chunk's offset and
    // size); a record held whole is bounded alike.
    std::uint64_t maxChunkBytes = 64ull << 20;
};

// A recording opened for replay: a source of published states for Server,
// WebServer and Recorder.
class QUOREL_API Replay {
  public:
    // Opens and reads `path`; see ok(), error() and info().
    explicit Replay(const std::string& path, const ReplayOptions& options = ReplayOptions());

    // stop().
    ~Replay();

    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // Whether the recording can be replayed.
    bool ok() const;

    // Why it cannot (empty when it can).
    const std::string& error() const;

    // What the recording holds.
    const ReplayInfo& info() const;

    // Publishes the frame at simulated second `seconds` (the last one at or
    // before it; the first frame when it is earlier). Not while started.
    Status seek(double seconds);

    // Publishes the next `frames` frames one after another, in the caller's
    // thread. Returns false, publishing what there was, when the recording
    // ends first. Not while started.
    bool advance(int frames = 1);

    // Plays from the frame published last (the first if none), in a thread
    // of its own paced by the wall clock; returns at once.
    Status start();

    // Stops and joins the playing thread; the last frame stays published.
    void stop();

    // Whether the playing thread runs: start() succeeded and stop() was not
    // called since (it may have reached the end). From the thread that
    // starts and stops the replay.
    bool playing() const;

    // Whether the playing thread has reached the end (without `loop`).
    bool finished() const;

    // The step number and simulated time of the frame published last.
    std::uint64_t steps() const;
    double time() const;

    // The frames published, and the replay's control as a source lends it
    // (pause: stop(); resume: start(); a step while stopped: advance(1)),
    // as Server, WebServer and Recorder take them; the same source for the
    // life of the replay. It may outlive the replay: its control hooks then
    // do nothing.
    std::shared_ptr<StateSource> source() const;

  private:
    std::shared_ptr<ReplayState> state_;
    // What servers read; its control hooks reach this replay until ~Replay.
    std::shared_ptr<StateSource> source_;
};

}  // namespace quorel
