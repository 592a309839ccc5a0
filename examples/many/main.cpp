// Many bodies: a few thousand boxes rained onto the ground in a loose grid,
// simulated in real time by the universe's own thread, with its statistics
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

constexpr float EDGE = 0.3f;    // metres
constexpr float PITCH = 0.45f;  // between neighbours in a layer
constexpr int LAYER_SIDE = 20;  // boxes along each side of a layer

void printStatistics(int second, const WorldStatistics& s) {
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
    bool serve = false;
    long numbers[2] = {2000, 5};
    int given = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--serve") == 0)
            serve = true;
        else if (given < 2)
            numbers[given++] = std::strtol(argv[i], nullptr, 10);
    }
    const long count = numbers[0], seconds = numbers[1];
    if (count < 1 || count > 100000 || seconds < 1) {
        std::fprintf(stderr, "usage: many [COUNT (1 to 100000) [SECONDS (1 or more)]] [--serve]\n");
        return 2;
    }

    World univers(0.0, 0.0, -9.81);
    Plane sol(univers, 0, 0, 1, 0);
    std::vector<std::unique_ptr<Box>> boxes;
    for (long i = 0; i < count; ++i) {
        const long layer = i / (LAYER_SIDE * LAYER_SIDE), inLayer = i % (LAYER_SIDE * LAYER_SIDE);
        const double shift = (layer % 2) * PITCH / 2;  // every other layer offset
        boxes.push_back(std::make_unique<Box>(univers, EDGE, EDGE, EDGE, 1.0f));
        boxes.back()->setPosition((inLayer % LAYER_SIDE - LAYER_SIDE / 2) * PITCH + shift,
                                  (inLayer / LAYER_SIDE - LAYER_SIDE / 2) * PITCH + shift,
                                  1.0 + layer * PITCH);
    }

    univers.start();
    std::unique_ptr<Server> serveur;
    if (serve) {
        serveur = std::make_unique<Server>(univers, 1500, 4);
        if (!serveur->ok()) {
            std::fprintf(stderr, "many: cannot listen on port 1500\n");
            return 1;
        }
    }
    std::printf("many: %ld boxes%s\n", count, serve ? ", served on port 1500" : "");
    for (long second = 1; second <= seconds; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        printStatistics(static_cast<int>(second), univers.statistics());
        if (serveur)
            std::printf("       %d viewers, %.0f replies/s, %.0f bytes/s\n", serveur->viewers(),
                        serveur->repliesPerSecond(), serveur->bytesPerSecond());
    }
    const WorldStatistics last = univers.statistics();
    univers.stop();
    return last.steps > 0 && last.stepsPerSecond > 0 ? 0 : 1;
}
