// quorel-replay: serves a recording made by the library (or by
// quorel-serve --record) to ordinary viewers, in simulated time, through the
// same serving code as a live universe; --info tells what a recording holds.
//
// Exit statuses: 0 after SIGINT or SIGTERM (or after --info), 1 when the
// port (or the web port) cannot be listened on, 2 for bad usage or a file that cannot be
// replayed.
#include <poll.h>
#include <quorel/quorel.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "replay_options.h"
#include "startup.h"
#include "web_endpoint.h"

using namespace quorel;

namespace {

constexpr int UNREPLAYABLE_STATUS = 2;
constexpr int LISTEN_FAILED_STATUS = 1;

void printInfo(const std::string& file, const ReplayInfo& info) {
    std::printf("file: %s (%llu bytes, %s)\n", file.c_str(), static_cast<unsigned long long>(info.fileBytes),
                info.complete ? "complete" : "cut off before its end");
    std::printf("duration: %.3f simulated seconds, from %.3f to %.3f\n", info.lastTime - info.firstTime,
                info.firstTime, info.lastTime);
    std::printf("steps: %llu to %llu, %llu frames, %llu keyframes\n",
                static_cast<unsigned long long>(info.firstStep),
                static_cast<unsigned long long>(info.lastStep), static_cast<unsigned long long>(info.frames),
                static_cast<unsigned long long>(info.keyframes));
    std::printf("elements: %llu planes, %llu bodies, %llu hinges (last frame)\n",
                static_cast<unsigned long long>(info.planes), static_cast<unsigned long long>(info.bodies),
                static_cast<unsigned long long>(info.hinges));
    std::printf("channels:\n");
    for (const auto& c : info.channels)
        std::printf("  %s (%s): %llu messages\n", c.topic.c_str(), c.encoding.c_str(),
                    static_cast<unsigned long long>(c.messages));
    for (const auto& a : info.attachments) std::printf("attachment: %s\n", a.c_str());
    for (const auto& kv : info.metadata)
        std::printf("metadata: %s = %s\n", kv.first.c_str(), kv.second.c_str());
    for (const auto& p : info.problems) std::printf("problem: %s\n", p.c_str());
}

// While alive, a stop signal (blocked in every thread) ends the process at
// once with status 0: opening a recording reads all of it, which takes as
// long as the file asks, and a stop signal must end the program within a
// second whatever it does. Nothing is lost: nothing is served yet.
class StopWhileOpening {
  public:
    explicit StopWhileOpening(const sigset_t& signals) {
        signals_ = signalfd(-1, &signals, SFD_CLOEXEC);
        done_ = eventfd(0, EFD_CLOEXEC);
        if (signals_ < 0 || done_ < 0) return;
        try {
            thread_ = std::thread([this] {
                pollfd fds[2] = {{signals_, POLLIN, 0}, {done_, POLLIN, 0}};
                while (poll(fds, 2, -1) < 0 && errno == EINTR) {
                }
                if (fds[0].revents & POLLIN) {
                    std::fflush(nullptr);
                    std::_Exit(0);
                }
            });
        } catch (const std::system_error&) {
        }
    }
    ~StopWhileOpening() {
        const std::uint64_t one = 1;
        if (thread_.joinable()) {
            (void)!write(done_, &one, sizeof one);
            thread_.join();
        }
        if (signals_ >= 0) close(signals_);
        if (done_ >= 0) close(done_);
    }
    StopWhileOpening(const StopWhileOpening&) = delete;
    StopWhileOpening& operator=(const StopWhileOpening&) = delete;

  private:
    int signals_ = -1;
    int done_ = -1;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    // SIGINT and SIGTERM are waited for by the main thread; blocked before
    // any thread starts, so that no other thread takes them.
    const sigset_t stopSignals = cli::blockStopSignals();

    ReplayOptionsLine options;
    const cli::Program program = replayProgram(options);
    const cli::Parsed parsed = cli::parse(program, argc, argv);
    if (parsed.outcome != cli::Parsed::RUN) return cli::finish(program, parsed);
    options.file = parsed.operands[0];
    setLogHandler(options.debug);

    ReplayOptions playing;
    playing.speed = options.speed;
    playing.loop = options.loop;
    playing.maxChunkBytes = options.maxChunkBytes;
    auto stopWhileOpening = std::make_unique<StopWhileOpening>(stopSignals);
    Replay replay(options.file, playing);
    stopWhileOpening.reset();
    if (!replay.ok()) {
        std::fprintf(stderr, "quorel-replay: %s\n", replay.error().c_str());
        return UNREPLAYABLE_STATUS;
    }
    if (options.info) {
        printInfo(options.file, replay.info());
        return 0;
    }
    // What cannot be replayed of a file served in part.
    for (const auto& p : replay.info().problems)
        std::fprintf(stderr, "quorel-replay: %s: %s\n", options.file.c_str(), p.c_str());
    (void)replay.seek(options.from);

    ServerOptions serving;
    serving.bindAddress = options.bind;
    serving.port = options.port;
    // Every resource is taken before the ports are said.
    Server serveur(replay, serving);
    const cli::Listener listener{"quorel-replay", "port", options.bind, options.port};
    if (!cli::checkListening(listener, serveur.ok(), serveur.error())) return LISTEN_FAILED_STATUS;
    std::unique_ptr<WebServer> web;
    if (!cli::startWeb("quorel-replay", options.web, replay, serveur, web, true)) return LISTEN_FAILED_STATUS;
#ifdef QUOREL_PUBLISH
    bool publishing = true;
    std::unique_ptr<Publisher> publisher =
        startPublishing("quorel-replay", options.publish, replay.source(), options.file, publishing);
    if (!publishing) return UNREPLAYABLE_STATUS;
#endif
    cli::printListening(listener, serveur.port());
    cli::printWebPort("quorel-replay", options.web, web.get());
    if (!options.web.paused) (void)replay.start();
    cli::waitForStop(stopSignals);
#ifdef QUOREL_PUBLISH
    publisher.reset();
#endif
    web.reset();
    replay.stop();
    return 0;
}
