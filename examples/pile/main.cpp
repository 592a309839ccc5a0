// A pile of boxes and spheres on the ground: a base of 3 x 3 boxes with
// narrow gaps between them, a sphere in each of the four pockets where four
// boxes meet, and a tower of three small boxes on the middle one.
//
//   pile            simulates 6 s by hand, then checks that the pile is at
//                   rest (exit status 0) or not (1)
//   pile --serve    runs in real time and serves the scene on TCP port 1500
//                   for the viewer (viewer 127.0.0.1), until interrupted
#include <quorel/quorel.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr float BASE_EDGE = 0.5f;   // metres
constexpr float BASE_PITCH = 0.6f;  // centre to centre: gaps of 0.1 m
constexpr float BALL_RADIUS = 0.2f;
constexpr float TOWER_EDGE = 0.3f;
constexpr int TOWER_HEIGHT = 3;

// Ends the program with status 1 and the library's message when `status`
// is a failure: every call of this example is meant to succeed.
void must(const quorel::Status& status) {
    if (!status.ok()) {
        std::fprintf(stderr, "pile: %s\n", status.message().c_str());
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
        std::fprintf(stderr, "pile: %s\n", server->error().c_str());
        std::exit(1);
    }
    return server;
}

// Builds the pile into `bodies`, each body a little above where it will rest.
void buildPile(quorel::World& world, std::vector<std::unique_ptr<quorel::Body>>& bodies) {
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            auto box = std::make_unique<quorel::Box>(world, BASE_EDGE, BASE_EDGE, BASE_EDGE, 1.0);
            must(box->setPosition(i * BASE_PITCH, j * BASE_PITCH, BASE_EDGE / 2 + 0.01));
            bodies.push_back(std::move(box));
        }
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            auto ball = std::make_unique<quorel::Sphere>(world, BALL_RADIUS, 0.5);
            must(ball->setPosition((i - 0.5) * BASE_PITCH, (j - 0.5) * BASE_PITCH, BASE_EDGE + BALL_RADIUS));
            bodies.push_back(std::move(ball));
        }
    for (int k = 0; k < TOWER_HEIGHT; ++k) {
        auto box = std::make_unique<quorel::Box>(world, TOWER_EDGE, TOWER_EDGE, TOWER_EDGE, 0.3);
        must(box->setPosition(0, 0, BASE_EDGE + TOWER_EDGE * (k + 0.5) + 0.05 * (k + 1)));
        box->setColor(240, 240, 240);
        bodies.push_back(std::move(box));
    }
}

// The largest distance, in metres, that a body moved between two lists of
// positions of the same bodies.
double largestMove(const std::vector<quorel::Vec3>& before, const std::vector<quorel::Vec3>& after) {
    double largest = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const double dx = after[i].x - before[i].x, dy = after[i].y - before[i].y,
                     dz = after[i].z - before[i].z;
        largest = std::fmax(largest, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    return largest;
}

std::vector<quorel::Vec3> positions(const std::vector<std::unique_ptr<quorel::Body>>& bodies) {
    std::vector<quorel::Vec3> out;
    for (const auto& b : bodies) out.push_back(b->position());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    quorel::World world(0.0, 0.0, -9.81);
    quorel::Plane ground(world, 0, 0, 1, 0);
    std::vector<std::unique_ptr<quorel::Body>> bodies;
    buildPile(world, bodies);

    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) {
        must(world.start());
        const auto server = serve(world);
        std::printf("pile: serving on 127.0.0.1 port 1500\n");
        for (;;) pause();
    }

    // 5 s to fall and settle, then 1 s in which nothing should move by more
    // than the solver's jitter.
    const int stepsPerSecond = static_cast<int>(std::lround(1.0 / world.timeStep()));
    must(world.step(stepsPerSecond * 5));
    const std::vector<quorel::Vec3> settled = positions(bodies);
    must(world.step(stepsPerSecond));
    const double moved = largestMove(settled, positions(bodies));
    const double towerTop = bodies.back()->position().z + TOWER_EDGE / 2;
    std::printf("pile: %zu bodies, largest move in the last second %.6f m, tower top at %.3f m\n",
                bodies.size(), moved, towerTop);
    const double expectedTop = BASE_EDGE + TOWER_HEIGHT * TOWER_EDGE;
    const bool atRest = moved < 5e-3 && std::fabs(towerTop - expectedTop) < 0.02;
    std::printf("pile: %s\n", atRest ? "at rest" : "still moving, or the tower fell");
    return atRest ? 0 : 1;
}
