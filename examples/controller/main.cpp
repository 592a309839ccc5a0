// A controller run before each step by the universe's step callback: it
// holds a box at a height against gravity, with the box's weight as a
// steady force and a spring and a damper towards the height it is asked for;
// halfway, it is asked for another height.
//
//   controller            simulates 8 s by hand (step()), printing the
//                         height each second; exit status 0 when the box
//                         ends within 1 cm of the height asked for
//   controller --thread   the same in real time, in the simulation thread
//   controller --serve    in real time, served on TCP port 1500
#include <quorel/quorel.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr double G = 9.81;                   // m/s^2
constexpr double MASS = 2.0;                 // kg
constexpr double STIFFNESS = 80.0;           // N/m
constexpr double DAMPING = 2 * 12.6;         // N s/m: near critical for the mass
constexpr double FIRST = 1.5, SECOND = 2.5;  // heights asked for, m

}  // namespace

int main(int argc, char** argv) {
    const bool thread = argc > 1 && std::strcmp(argv[1], "--thread") == 0;
    const bool serve = argc > 1 && std::strcmp(argv[1], "--serve") == 0;

    World univers(0.0, 0.0, -G);
    Plane sol(univers, 0, 0, 1, 0);
    Box box(univers, 0.4f, 0.4f, 0.4f, static_cast<float>(MASS));
    box.setPosition(0, 0, 0.2);  // on the ground to begin with

    // Read by the callback in the simulation thread, written by main.
    std::atomic<double> target{FIRST};
    // The callback runs with the universe's lock held; the body's methods
    // called from it know that and take no lock.
    univers.onStep([&](World&) {
        const double z = box.position().z, vz = box.linearVelocity().z;
        box.addForce(0, 0, MASS * G + STIFFNESS * (target - z) - DAMPING * vz);
    });

    if (serve) {
        univers.start();
        Server serveur(univers, 1500, 2);
        if (!serveur.ok()) {
            std::fprintf(stderr, "controller: cannot listen on port 1500\n");
            return 1;
        }
        std::printf("controller: serving on port 1500\n");
        for (bool high = false;; high = !high) {
            target = high ? SECOND : FIRST;
            std::this_thread::sleep_for(std::chrono::seconds(4));
        }
    }

    if (thread) univers.start();
    const int stepsPerSecond = static_cast<int>(std::lround(1.0 / univers.timeStep()));
    for (int second = 1; second <= 8; ++second) {
        if (second == 5) target = SECOND;
        if (thread)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        else
            univers.step(stepsPerSecond);
        std::printf("%d s: height %.3f m, asked %.1f m\n", second, box.position().z, target.load());
    }
    univers.stop();
    const double error = std::fabs(box.position().z - SECOND);
    std::printf("controller: %s\n", error < 0.01 ? "held" : "not held");
    return error < 0.01 ? 0 : 1;
}
