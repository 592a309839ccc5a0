// quorel-serve: loads an SDF world or a URDF robot, simulates it and serves
// it to viewers; loads the file again whenever it is written, keeping the
// old scene when the new version does not load.
//
// Exit statuses: 0 after SIGINT or SIGTERM, 1 when the port (or the web
// port) cannot be listened on, 2 for bad usage or a file that does not load.
#include <poll.h>
#include <quorel/quorel.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "build.h"
#include "file_watch.h"
#include "load.h"
#include "serve_options.h"
#include "startup.h"
#include "web_endpoint.h"

using namespace quorel;

namespace {

constexpr int LOAD_FAILED_STATUS = 2;
constexpr int LISTEN_FAILED_STATUS = 1;
// Writes to the file closer together than this are loaded once, after the
// last: an editor's save is often several writes and a rename.
constexpr auto QUIET_BEFORE_RELOAD = std::chrono::milliseconds(100);

// Prints a line of the program's own traces at `level`, as the library does.
void traceLine(unsigned level, const std::string& text) {
    if (static_cast<unsigned>(logLevel()) < level) return;
    std::printf("Debug : %s\n", text.c_str());
    std::fflush(stdout);
}

// Loads `file` and prints what it ignored at level 2, or the reason it did
// not load on standard error. Returns whether it loaded.
bool loadFile(const ServeOptions& options, scene::LoadResult& result) {
    scene::LoadOptions load;
    load.maxBytes = options.maxBytes;
    load.maxMemory = options.maxMemory;
    load.packagePath = options.packagePath;
    load.drawCollisions = options.drawCollisions;
    load.fixedBase = options.fixedBase;
    result = scene::loadScene(options.file, load);
    result.scene.holdJoints = options.holdJoints;
    if (result.ok && options.holdJoints) {
        for (const scene::Joint& j : result.scene.joints) {
            const bool held = j.type == scene::JointType::Hinge || j.type == scene::JointType::Prismatic;
            if (held && !(std::isfinite(j.first.effort) && j.first.effort > 0))
                traceLine(2, "joint \"" + j.name + "\" has no effort limit: held by an unbounded servo");
        }
    }
    for (const std::string& n : result.notes) traceLine(2, n);
    if (!result.ok) std::fprintf(stderr, "quorel-serve: %s\n", scene::describe(result.error).c_str());
    return result.ok;
}

// What loadUnlessStopped() came to.
enum class Loading { LOADED, FAILED, STOPPED };

// Loads as loadFile() does, in a thread of its own, while a stop signal on
// `signals` is watched for: a load takes as long as the file asks, and a
// stop signal must end the program within a second whatever it does. On
// STOPPED the load goes on in its thread, unwaited for, and `abandoned`
// says so: the program must then end by _Exit, not by returning from main.
Loading loadUnlessStopped(const ServeOptions& options, scene::LoadResult& result, int signals,
                          bool& abandoned) {
    struct Shared {
        scene::LoadResult result;
        bool ok = false;
        int done = -1;
        // Set after the write to `done`: what the thread wrote is the
        // reader's once it reads this true (the descriptor alone orders
        // nothing the thread sanitizer sees).
        std::atomic<bool> finished{false};
    };
    auto shared = std::make_shared<Shared>();
    shared->done = eventfd(0, EFD_CLOEXEC);
    if (shared->done < 0) return loadFile(options, result) ? Loading::LOADED : Loading::FAILED;
    try {
        std::thread([shared, options] {
            shared->ok = loadFile(options, shared->result);
            const std::uint64_t one = 1;
            (void)!write(shared->done, &one, sizeof one);
            shared->finished.store(true, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        close(shared->done);
        return loadFile(options, result) ? Loading::LOADED : Loading::FAILED;
    }
    for (;;) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {shared->done, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            // The thread's last statement follows its write at once.
            while (!shared->finished.load(std::memory_order_acquire)) std::this_thread::yield();
            close(shared->done);
            result = std::move(shared->result);
            return shared->ok ? Loading::LOADED : Loading::FAILED;
        }
        if (fds[0].revents & POLLIN) break;
    }
    abandoned = true;  // the thread keeps `shared`, and its descriptor
    return Loading::STOPPED;
}

// The scene being served: its universe, and the objects built in it.
struct Served {
    World univers{0, 0, 0};
    std::unique_ptr<scene::BuiltScene> built;

    // Replaces what is served by `next` (the universe stopped meanwhile),
    // paced at the file's real-time factor or the one options give.
    // Returns false, with the universe empty and stopped, when the library
    // refuses part of it.
    bool replace(const scene::Scene& next, const ServeOptions& options) {
        // A simulation that failed (ODE's own failure) stopped by itself and
        // says why now.
        try {
            univers.stop();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quorel-serve: %s\n", e.what());
        }
        built.reset();
        std::string error;
        built = scene::build(next, univers, error);
        if (!built) {
            std::fprintf(stderr, "quorel-serve: %s\n", error.c_str());
            return false;
        }
        if (options.rateGiven) (void)univers.setRealTimeFactor(options.rate);
        (void)univers.start();
        return true;
    }
};

// Serves until SIGINT or SIGTERM arrives on `signals`, reloading the file on
// each new version. Returns the exit status.
int serveUntilStopped(const ServeOptions& options, Served& served, int signals, bool& abandoned) {
    FileWatch watch(options.file);
    bool watching = watch.ok();
    if (!watching)
        std::fprintf(stderr, "quorel-serve: %s: cannot watch for changes; edits will not be loaded\n",
                     options.file.c_str());
    bool changed = false;
    auto lastChange = std::chrono::steady_clock::now();
    for (;;) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {watching ? watch.fd() : -1, POLLIN, 0}};
        int timeout = -1;
        if (changed) {
            const auto left = QUIET_BEFORE_RELOAD - (std::chrono::steady_clock::now() - lastChange);
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
        }
        const int n = poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) return 0;
        if (fds[0].revents & POLLIN) return 0;
        if (fds[1].revents & POLLIN) {
            bool folderGone = false;
            if (watch.readEvents(folderGone)) changed = true, lastChange = std::chrono::steady_clock::now();
            if (folderGone) {
                std::fprintf(stderr, "quorel-serve: the folder of %s is gone; the scene goes on unwatched\n",
                             options.file.c_str());
                watching = false;
            }
        }
        if (!changed || std::chrono::steady_clock::now() - lastChange < QUIET_BEFORE_RELOAD) continue;
        changed = false;
        struct stat st;
        if (stat(options.file.c_str(), &st) != 0) {
            std::fprintf(stderr, "quorel-serve: %s: removed; the scene goes on\n", options.file.c_str());
            continue;
        }
        scene::LoadResult next;
        const Loading loaded = loadUnlessStopped(options, next, signals, abandoned);
        if (loaded == Loading::STOPPED) return 0;
        if (loaded == Loading::FAILED) {
            std::fprintf(stderr, "quorel-serve: %s: the previous scene goes on\n", options.file.c_str());
            continue;
        }
        if (!served.replace(next.scene, options)) return LOAD_FAILED_STATUS;
        traceLine(2, options.file + ": loaded again");
    }
}

// A recording of the universe, and a thread that says once on standard
// error when it stops by itself (a bound reached, a full disk).
struct RecordingWatch {
    Recorder recorder;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;

    RecordingWatch(World& univers, const std::string& path, const RecorderOptions& o)
        : recorder(univers, path, o) {}

    void watch() {
        std::unique_lock<std::mutex> guard(lock);
        while (!wake.wait_for(guard, std::chrono::milliseconds(200), [&] { return stopping; })) {
            const RecorderStatus st = recorder.status();
            if (st.recording) continue;
            std::fprintf(stderr, "quorel-serve: recording stopped: %s\n", st.stopReason.c_str());
            return;
        }
    }

    ~RecordingWatch() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
        (void)recorder.stop();
    }
};

std::unique_ptr<RecordingWatch> startRecording(const ServeOptions& options, World& univers) {
    RecorderOptions o;
    o.program = "quorel-serve";
    o.sceneFile = options.file;
    o.maxBytes = options.recordMaxBytes;
    o.maxSeconds = options.recordMaxSeconds;
    auto r = std::make_unique<RecordingWatch>(univers, options.recordFile, o);
    if (!r->recorder.ok()) {
        std::fprintf(stderr, "quorel-serve: %s\n", r->recorder.error().c_str());
        return nullptr;
    }
    r->thread = std::thread([w = r.get()] { w->watch(); });
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // SIGINT and SIGTERM are taken through a descriptor by the main thread;
    // blocked before any thread starts, so that no other thread takes them.
    sigset_t stopSignals = cli::blockStopSignals();

    ServeOptions options;
    const cli::Program program = serveProgram(options);
    const cli::Parsed parsed = cli::parse(program, argc, argv);
    if (parsed.outcome != cli::Parsed::RUN) return cli::finish(program, parsed);
    options.file = parsed.operands[0];
    setLogHandler(options.debug);
    scene::setParserMessages(logLevel() >= 2);

    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        std::perror("quorel-serve: signalfd");
        return 1;
    }
    scene::LoadResult first;
    bool abandoned = false;  // a load still runs in a thread of its own
    switch (loadUnlessStopped(options, first, signals, abandoned)) {
        case Loading::STOPPED:
            std::fflush(nullptr);
            std::_Exit(0);
        case Loading::FAILED:
            return LOAD_FAILED_STATUS;
        case Loading::LOADED:
            break;
    }
    Served served;
    if (options.web.paused) served.univers.pause();
    if (!served.replace(first.scene, options)) return LOAD_FAILED_STATUS;

    ServerOptions serving;
    serving.bindAddress = options.bind;
    serving.port = options.port;
    // Every resource is taken before the ports are said: a "port N" line
    // means the program serves.
    Server serveur(served.univers, serving);
    const cli::Listener listener{"quorel-serve", "port", options.bind, options.port};
    if (!cli::checkListening(listener, serveur.ok(), serveur.error())) return LISTEN_FAILED_STATUS;
    std::unique_ptr<WebServer> web;
    if (!cli::startWeb("quorel-serve", options.web, served.univers, serveur, web, true))
        return LISTEN_FAILED_STATUS;
    std::unique_ptr<RecordingWatch> recording;
    if (!options.recordFile.empty()) {
        recording = startRecording(options, served.univers);
        if (!recording) return LOAD_FAILED_STATUS;
    }
#ifdef QUOREL_PUBLISH
    bool publishing = true;
    std::unique_ptr<Publisher> publisher =
        startPublishing("quorel-serve", options.publish, served.univers.source(), options.file, publishing);
    if (!publishing) return LOAD_FAILED_STATUS;
#endif
    cli::printListening(listener, serveur.port());
    cli::printWebPort("quorel-serve", options.web, web.get());
    const int status = serveUntilStopped(options, served, signals, abandoned);
#ifdef QUOREL_PUBLISH
    publisher.reset();
#endif
    recording.reset();  // the summary and the footer are written before the exit
    web.reset();
    close(signals);
    if (abandoned) {
        // A load still runs: the process ends without the destructors of
        // what it uses.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
