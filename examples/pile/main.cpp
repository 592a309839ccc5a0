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
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr float BASE_EDGE = 0.5f;   // metres
constexpr float BASE_PITCH = 0.6f;  // centre to centre: gaps of 0.1 m
constexpr float BALL_RADIUS = 0.2f;
constexpr float TOWER_EDGE = 0.3f;
constexpr int TOWER_HEIGHT = 3;

// Builds the pile into `bodies`, each body a little above where it will rest.
void buildPile(World& univers, std::vector<std::unique_ptr<Body>>& bodies) {
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            auto box = std::make_unique<Box>(univers, BASE_EDGE, BASE_EDGE, BASE_EDGE, 1.0f);
            box->setPosition(i * BASE_PITCH, j * BASE_PITCH, BASE_EDGE / 2 + 0.01);
            bodies.push_back(std::move(box));
        }
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            auto ball = std::make_unique<Sphere>(univers, BALL_RADIUS, 0.5f);
            ball->setPosition((i - 0.5) * BASE_PITCH, (j - 0.5) * BASE_PITCH, BASE_EDGE + 0.4);
            bodies.push_back(std::move(ball));
        }
    for (int k = 0; k < TOWER_HEIGHT; ++k) {
        auto box = std::make_unique<Box>(univers, TOWER_EDGE, TOWER_EDGE, TOWER_EDGE, 0.3f);
        box->setPosition(0, 0, BASE_EDGE + TOWER_EDGE * (k + 0.5) + 0.05 * (k + 1));
        box->setColor(240, 240, 240);
        bodies.push_back(std::move(box));
    }
}

// The largest distance, in metres, that a body moved between two lists of
// positions of the same bodies.
double largestMove(const std::vector<Vec3>& before, const std::vector<Vec3>& after) {
    double largest = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const double dx = after[i].x - before[i].x, dy = after[i].y - before[i].y,
                     dz = after[i].z - before[i].z;
        largest = std::fmax(largest, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    return largest;
}

std::vector<Vec3> positions(const std::vector<std::unique_ptr<Body>>& bodies) {
    std::vector<Vec3> out;
    for (const auto& b : bodies) out.push_back(b->position());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    World univers(0.0, 0.0, -9.81);
    Plane sol(univers, 0, 0, 1, 0);
    std::vector<std::unique_ptr<Body>> bodies;
    buildPile(univers, bodies);

    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) {
        univers.start();
        Server serveur(univers, 1500, 2);
        if (!serveur.ok()) {
            std::fprintf(stderr, "pile: cannot listen on port 1500\n");
            return 1;
        }
        std::printf("pile: serving on port 1500\n");
        for (;;) pause();
    }

    // 5 s to fall and settle, then 1 s in which nothing should move by more
    // than the solver's jitter.
    const int stepsPerSecond = static_cast<int>(std::lround(1.0 / univers.timeStep()));
    univers.step(stepsPerSecond * 5);
    const std::vector<Vec3> settled = positions(bodies);
    univers.step(stepsPerSecond);
    const double moved = largestMove(settled, positions(bodies));
    const double towerTop = bodies.back()->position().z + TOWER_EDGE / 2;
    std::printf("pile: %zu bodies, largest move in the last second %.6f m, tower top at %.3f m\n",
                bodies.size(), moved, towerTop);
    const double expectedTop = BASE_EDGE + TOWER_HEIGHT * TOWER_EDGE;
    const bool atRest = moved < 5e-3 && std::fabs(towerTop - expectedTop) < 0.02;
    std::printf("pile: %s\n", atRest ? "at rest" : "still moving, or the tower fell");
    return atRest ? 0 : 1;
}
