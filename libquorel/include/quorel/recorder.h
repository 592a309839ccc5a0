// Records what a world publishes to an MCAP file, off the simulation
// thread.
//
// A Recorder attached to a world receives every snapshot the world
// publishes (from its simulation thread or from step()) and hands it to a
// writer thread of its own; the simulation never waits on the disk. When the
// writer falls behind, the snapshots waiting are coalesced: the next frame
// written carries everything that changed since the last one written, and
// the steps left out are traced at level 1. Nothing is silently lost.
//
// The file holds, with times in simulated nanoseconds (log time = publish
// time = the snapshot's simulated time):
// - topic "/quorel/frames" (message encoding "quorel-frame", channel
//   metadata "version" "2", which every frame repeats): what the records
//   served are computed from, so that a replay serves them exactly, bit for
//   bit (each body's position and quaternion as doubles, its shape, colour
//   and bounding radius once and again only when they change; each hinge's
//   anchor and axis, its colour and bodies once), with the step number and
//   the simulated time; each frame holds only what changed since the
//   previous one, and a whole keyframe comes every `keyframeSeconds` of
//   simulated time, so that a reader can start there. Recordings of
//   version 1 (whole records) are still replayed;
// - topic "/quorel/scene" (foxglove.SceneUpdate in JSON, with its JSON
//   schema): the entities that changed, by id, `sceneRate` times a
//   simulated second, and the whole scene every `sceneKeyframeSeconds`;
// - a metadata record "quorel": the program, the step and its simulated
//   seconds, ODE's parameters and the state of its random generator, plus
//   what RecorderOptions::metadata adds;
// - the scene file as an attachment, when one is given.
// Chunks are zstd-compressed and close at about 1 MiB or after 1 s (wall
// clock), so a recording cut off by a crash loses at most its last second.
//
// Thread-safety: the methods may be called from any thread, but not at the
// same time on one Recorder. The world may be stepping meanwhile.
#pragma once

#include <quorel/export.h>
#include <quorel/status.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorel {

class World;
class StateSource;
class RecorderState;

// What a recording holds besides the frames, and when it stops by itself.
struct RecorderOptions {
    // The program recording, written into the metadata.
    std::string program;
    // A scene file to attach (its bytes, under its base name); none if empty.
    std::string sceneFile;
    // Further metadata entries (key, value).
    std::vector<std::pair<std::string, std::string>> metadata;
    // Recording stops by itself once the file reaches this many bytes (0: no
    // bound); traced at level 1.
    std::uint64_t maxBytes = 0;
    // ... or once this many simulated seconds have been recorded (0: no
    // bound); traced at level 1.
    double maxSeconds = 0;
    // Simulated seconds between whole keyframes of our own frames.
    double keyframeSeconds = 1.0;
    // SceneUpdate messages per simulated second (0: none at all).
    double sceneRate = 10.0;
    // Simulated seconds between SceneUpdate messages holding the whole scene.
    double sceneKeyframeSeconds = 5.0;
};

// How a recording went so far.
struct RecorderStatus {
    bool recording = false;       // still recording
    std::uint64_t frames = 0;     // frames written
    std::uint64_t coalesced = 0;  // snapshots folded into a later frame
    std::uint64_t bytes = 0;      // bytes in the file
    std::string stopReason;       // why it stopped by itself, if it did
};

// A recording of one world into one file, from construction to stop().
class QUOREL_API Recorder {
  public:
    // Starts recording `world` into `path` (created or truncated) from its
    // next published snapshot; the latest published one is written first, as
    // a keyframe. Check ok() and error() for whether the file could be made.
    Recorder(World& world, const std::string& path, const RecorderOptions& options = RecorderOptions());

    // Records the states `source` publishes (World::source(),
    // Replay::source()) as above, holding the source while recording; the
    // metadata then holds the step of the first state but neither the
    // world's step time nor ODE's parameters, which a source does not know.
    Recorder(std::shared_ptr<StateSource> source, const std::string& path,
             const RecorderOptions& options = RecorderOptions());

    // stop().
    ~Recorder();

    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Whether the file could be created and the writer thread started.
    bool ok() const;

    // Why the recording failed or stopped by itself (empty while all is
    // well): the file could not be made, the disk is full, a bound reached.
    std::string error() const;

    // Stops recording: detaches from the world, writes every snapshot
    // received so far, then the file's summary and footer, and joins the
    // writer thread. Fails, saying why, unless the file was closed whole.
    // Does nothing more after the first call.
    Status stop();

    // How the recording goes.
    RecorderStatus status() const;

  private:
    void begin(std::shared_ptr<StateSource> source, const World* world, const std::string& path,
               const RecorderOptions& options);
    std::shared_ptr<RecorderState> state_;
};

}  // namespace quorel
