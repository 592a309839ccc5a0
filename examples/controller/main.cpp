// A controller run before each step by the world's step callback: it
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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

constexpr double G = 9.81;                   // m/s^2
constexpr double MASS = 2.0;                 // kg
constexpr double STIFFNESS = 80.0;           // N/m
constexpr double DAMPING = 2 * 12.6;         // N s/m: near critical for the mass
constexpr double FIRST = 1.5, SECOND = 2.5;  // heights asked for, m

// Ends the program with status 1 and the library's message when `status`
// is a failure: every call of this example is meant to succeed.
void must(const quorel::Status& status) {
    if (!status.ok()) {
        std::fprintf(stderr, "controller: %s\n", status.message().c_str());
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
        std::fprintf(stderr, "controller: %s\n", server->error().c_str());
        std::exit(1);
    }
    return server;
}

}  // namespace

int main(int argc, char** argv) {
    const bool thread = argc > 1 && std::strcmp(argv[1], "--thread") == 0;
    const bool serving = argc > 1 && std::strcmp(argv[1], "--serve") == 0;

    quorel::World world(0.0, 0.0, -G);
    quorel::Plane ground(world, 0, 0, 1, 0);
    quorel::Box box(world, 0.4, 0.4, 0.4, MASS);
    must(box.setPosition(0, 0, 0.2));  // on the ground to begin with

    // Read by the callback in the simulation thread, written by main.
    std::atomic<double> target{FIRST};
    // The callback runs with the world's lock held; the body's methods
    // called from it know that and take no lock. A callback that throws
    // stops the world, and step() or stop() throws the exception again.
    world.onStep([&](quorel::World&) {
        const double z = box.position().z, vz = box.linearVelocity().z;
        const quorel::Status pushed = box.addForce(0, 0, MASS * G + STIFFNESS * (target - z) - DAMPING * vz);
        if (!pushed.ok()) throw std::runtime_error(pushed.message());
    });

    if (serving) {
        must(world.start());
        const auto server = serve(world);
        std::printf("controller: serving on 127.0.0.1 port 1500\n");
        for (bool high = false;; high = !high) {
            target = high ? SECOND : FIRST;
            std::this_thread::sleep_for(std::chrono::seconds(4));
        }
    }

    try {
        if (thread) must(world.start());
        const int stepsPerSecond = static_cast<int>(std::lround(1.0 / world.timeStep()));
        for (int second = 1; second <= 8; ++second) {
            if (second == 5) target = SECOND;
            if (thread)
                std::this_thread::sleep_for(std::chrono::seconds(1));
            else
                must(world.step(stepsPerSecond));
            std::printf("%d s: height %.3f m, asked %.1f m\n", second, box.position().z, target.load());
        }
        world.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "controller: the controller failed: %s\n", e.what());
        return 1;
    }
    const double error = std::fabs(box.position().z - SECOND);
    std::printf("controller: %s\n", error < 0.01 ? "held" : "not held");
    return error < 0.01 ? 0 : 1;
}
