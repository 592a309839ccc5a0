// Stepping by hand: a ball thrown upwards at an angle, stepped one step at a
// time with World::step(), its centre and velocity written after each
// step as a row of a CSV file.
//
//   trajectory [FILE [SECONDS]]   writes FILE (default trajectory.csv) over
//                                 SECONDS simulated seconds (default 2)
#include <quorel/quorel.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "trajectory.csv";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    if (!(seconds > 0 && seconds < 1e6)) {
        std::fprintf(stderr, "trajectory: SECONDS must be a positive number of seconds\n");
        return 2;
    }

    quorel::World world(0.0, 0.0, -9.81);
    quorel::Sphere ball(world, 0.1, 1.0);
    if (const quorel::Status placed = ball.setPosition(0, 0, 1); !placed.ok()) {
        std::fprintf(stderr, "trajectory: %s\n", placed.message().c_str());
        return 1;
    }
    if (const quorel::Status thrown = ball.setLinearVelocity(2.0, 0.0, 5.0); !thrown.ok()) {
        std::fprintf(stderr, "trajectory: %s\n", thrown.message().c_str());
        return 1;
    }

    std::FILE* out = std::fopen(path, "w");
    if (!out) {
        std::perror(path);
        return 1;
    }
    std::fprintf(out, "t,x,y,z,vx,vy,vz\n");
    const long steps = static_cast<long>(seconds / world.timeStep() + 0.5);
    for (long i = 0; i <= steps; ++i) {
        if (i > 0) {
            if (const quorel::Status stepped = world.step(1); !stepped.ok()) {
                std::fprintf(stderr, "trajectory: %s\n", stepped.message().c_str());
                std::fclose(out);
                return 1;
            }
        }
        const quorel::Vec3 p = ball.position(), v = ball.linearVelocity();
        std::fprintf(out, "%.4f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f\n", i * world.timeStep(), p.x, p.y, p.z, v.x,
                     v.y, v.z);
    }
    if (std::fclose(out) != 0) {
        std::perror(path);
        return 1;
    }
    std::printf("trajectory: %ld rows written to %s\n", steps + 1, path);
    return 0;
}
