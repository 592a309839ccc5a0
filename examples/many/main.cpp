// Many bodies: a few thousand boxes rained onto the ground in a loose grid,
// simulated in real time by the world's own thread, with its statistics
// printed once a second.
//
//   many [COUNT [SECONDS]] [--serve]
//     COUNT boxes (default 2000, from 1 to 100000) for SECONDS seconds of
//     wall-clock time (default 5); with --serve, also served on TCP port
//     1500 for the viewer. Exit status 0 once the statistics showed steps.
#include <quorel/quorel.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr double EDGE = 0.3;    // metres
constexpr double PITCH = 0.45;  // between neighbours in a layer
constexpr int LAYER_SIDE = 20;  // boxes along each side of a layer

// Ends the program with status 1 and the library's message when `status`
// is a failure: every call of this example is meant to succeed.
void must(const quorel::Status& status) {
    if (!status.ok()) {
        std::fprintf(stderr, "many: %s\n", status.message().c_str());
        std::exit(1);
    }
}

// Serves `world` on TCP port 1500, the viewer's default, of 127.0.0.1 only
// (the server has no authentication; set bindAddress to "0.0.0.0" to let
// other machines watch). Ends the program with status 1 when the port
// cannot be listened on.
std::unique_ptr<quorel::Server> serve(quorel::World& world) {
    quorel::ServerOptions options;
    options.port = 1500;
    options.bindAddress = "127.0.0.1";
    auto server = std::make_unique<quorel::Server>(world, options);
    if (!server->ok()) {
        std::fprintf(stderr, "many: %s\n", server->error().c_str());
        std::exit(1);
    }
    return server;
}

void printStatistics(int second, const quorel::WorldStatistics& s) {
    std::printf(
        "%3d s: %llu steps, simulated %.2f s, real-time factor %.2f, step %.2f ms (largest %.2f ms), "
        "%llu dropped%s\n",
        second, static_cast<unsigned long long>(s.steps), s.simulatedSeconds, s.realTimeFactor,
        s.meanStepSeconds * 1e3, s.largestStepSeconds * 1e3, static_cast<unsigned long long>(s.droppedSteps),
        s.behind ? ", behind" : "");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool serving = false;
    long numbers[2] = {2000, 5};
    int given = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--serve") == 0)
            serving = true;
        else if (given < 2)
            numbers[given++] = std::strtol(argv[i], nullptr, 10);
    }
    const long count = numbers[0], seconds = numbers[1];
    if (count < 1 || count > 100000 || seconds < 1) {
        std::fprintf(stderr, "usage: many [COUNT (1 to 100000) [SECONDS (1 or more)]] [--serve]\n");
        return 2;
    }

    quorel::World world(0.0, 0.0, -9.81);
    quorel::Plane ground(world, 0, 0, 1, 0);
    std::vector<std::unique_ptr<quorel::Box>> boxes;
    for (long i = 0; i < count; ++i) {
        const long layer = i / (LAYER_SIDE * LAYER_SIDE), inLayer = i % (LAYER_SIDE * LAYER_SIDE);
        const double shift = (layer % 2) * PITCH / 2;  // every other layer offset
        boxes.push_back(std::make_unique<quorel::Box>(world, EDGE, EDGE, EDGE, 1.0));
        must(boxes.back()->setPosition((inLayer % LAYER_SIDE - LAYER_SIDE / 2) * PITCH + shift,
                                       (inLayer / LAYER_SIDE - LAYER_SIDE / 2) * PITCH + shift,
                                       1.0 + layer * PITCH));
    }

    must(world.start());
    std::unique_ptr<quorel::Server> server;
    if (serving) server = serve(world);
    std::printf("many: %ld boxes%s\n", count, serving ? ", served on port 1500 of 127.0.0.1" : "");
    for (long second = 1; second <= seconds; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        printStatistics(static_cast<int>(second), world.statistics());
        if (server)
            std::printf("       %d viewers, %.0f replies/s, %.0f bytes/s\n", server->viewers(),
                        server->repliesPerSecond(), server->bytesPerSecond());
    }
    const quorel::WorldStatistics last = world.statistics();
    world.stop();
    return last.steps > 0 && last.stepsPerSecond > 0 ? 0 : 1;
}
