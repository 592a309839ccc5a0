// The C++ side of the Python rows: the world python_bench.py builds, stepped
// from C++. Prints one JSON object: seconds of step(STEPS) without a
// callback, its boxes spinning without gravity ("step"), and with a per-step controller ("controller"), the
// same one python_bench.py runs in Python: each body pulled towards z = 1 by
// a spring, reading its position and adding a force.
//
// Usage: bench_python_reference BODIES STEPS
#include <quorel/quorel.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The scene of python_bench.py: a ground and `n` boxes of 0.2 m on a grid
// 0.5 m apart, 1 m above it; spinning: without gravity, each box turning.
struct Scene {
    quorel::World world;
    quorel::Plane ground{world, 0, 0, 1, 0};
    std::vector<std::unique_ptr<quorel::Box>> boxes;

    Scene(int n, bool spinning) : world(0, 0, spinning ? 0 : -9.81) {
        for (int i = 0; i < n; ++i) {
            boxes.push_back(std::make_unique<quorel::Box>(world, 0.2, 0.2, 0.2, 1.0));
            (void)boxes.back()->setPosition(0.5 * (i % 10), 0.5 * (i / 10), 1.0);
            if (spinning) (void)boxes.back()->setAngularVelocity(0.5, 1.0, 1.5);
        }
    }
};

double secondsOf(Scene& scene, int steps) {
    const auto start = std::chrono::steady_clock::now();
    if (!scene.world.step(steps).ok()) std::exit(1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BODIES STEPS\n", argv[0]);
        return 2;
    }
    const int bodies = std::atoi(argv[1]);
    const int steps = std::atoi(argv[2]);
    Scene plain(bodies, true);
    const double step = secondsOf(plain, steps);
    Scene controlled(bodies, false);
    controlled.world.onStep([&controlled](quorel::World&) {
        for (auto& b : controlled.boxes) (void)b->addForce(0, 0, 20 * (1.0 - b->position().z));
    });
    const double controller = secondsOf(controlled, steps);
    std::printf("{\"step\": %.9f, \"controller\": %.9f}\n", step, controller);
    return 0;
}
