// A pendulum and a chain, each hung from the fixed world by a hinge.
//
// The pendulum is a ball on a weightless rod: for small swings its period is
// 2 pi sqrt(I / (m g d)), I = 2/5 m r^2 + m d^2 its moment of inertia about
// the hinge, d the distance from the hinge to the ball's centre. The chain is
// a row of links, the first hinged to the world, each next one hinged to the
// one before, let go from horizontal.
//
//   pendulum            simulates 10 s by hand, prints the period measured
//                       and the formula's; exit status 0 when they agree
//                       within 1 %
//   pendulum --serve    runs in real time, served on TCP port 1500
#include <quorel/quorel.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double G = 9.81;  // m/s^2

// The pendulum: a ball of radius R (m) and mass M (kg), its centre D below
// the hinge at the height TOP, let go at START radians from straight down.
constexpr double R = 0.1, M = 1.0, D = 1.0, TOP = 3.0, START = 0.05;

// The chain: LINKS boxes of LINK long, hinged end to end, from a point
// CHAIN_Y beside the pendulum's plane (so that they never meet), held out
// horizontally along +x.
constexpr int LINKS = 6;
constexpr double LINK = 0.3, CHAIN_Y = 1.0;

// Ends the program with status 1 and the library's message when `status`
// is a failure: every call of this example is meant to succeed.
void must(const quorel::Status& status) {
    if (!status.ok()) {
        std::fprintf(stderr, "pendulum: %s\n", status.message().c_str());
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
        std::fprintf(stderr, "pendulum: %s\n", server->error().c_str());
        std::exit(1);
    }
    return server;
}

struct Chain {
    std::vector<std::unique_ptr<quorel::Box>> links;
    std::vector<std::unique_ptr<quorel::Hinge>> hinges;
};

Chain buildChain(quorel::World& world) {
    Chain c;
    for (int i = 0; i < LINKS; ++i) {
        c.links.push_back(std::make_unique<quorel::Box>(world, LINK, 0.05, 0.05, 0.2));
        must(c.links.back()->setPosition((i + 0.5) * LINK, CHAIN_Y, TOP));
        const double at = i * LINK;  // the link's near end
        if (i == 0)
            c.hinges.push_back(std::make_unique<quorel::Hinge>(world, *c.links[0]));
        else
            c.hinges.push_back(std::make_unique<quorel::Hinge>(world, *c.links[i], *c.links[i - 1]));
        must(c.hinges.back()->setAnchor(at, CHAIN_Y, TOP));
        must(c.hinges.back()->setAxis(0, 1, 0));
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    quorel::World world(0.0, 0.0, -G);

    quorel::Sphere ball(world, R, M);
    must(ball.setPosition(0, 0, TOP - D));
    quorel::Hinge hinge(world, ball);  // to the world
    must(hinge.setAnchor(0, 0, TOP));
    must(hinge.setAxis(0, 1, 0));
    // Let go at START from straight down: moved along its circle, and turned
    // with it, since the rod holds it rigidly.
    must(ball.setPosition(D * std::sin(START), 0, TOP - D * std::cos(START)));
    must(ball.setRotation(quorel::Quaternion{std::cos(START / 2), 0, -std::sin(START / 2), 0}));

    Chain chain = buildChain(world);

    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) {
        must(world.start());
        const auto server = serve(world);
        std::printf("pendulum: serving on 127.0.0.1 port 1500\n");
        for (;;) pause();
    }

    // The times the ball passes straight down going towards -x, between
    // two steps, over 10 s.
    std::vector<double> crossings;
    double x = ball.position().x;
    const double dt = world.timeStep();
    for (int n = 1; n * dt <= 10; ++n) {
        must(world.step(1));
        const double now = ball.position().x;
        if (x > 0 && now <= 0) crossings.push_back((n - now / (now - x)) * dt);
        x = now;
    }
    if (crossings.size() < 2) {
        std::printf("pendulum: it did not swing\n");
        return 1;
    }
    const double measured = (crossings.back() - crossings.front()) / (crossings.size() - 1);
    const double inertia = 0.4 * M * R * R + M * D * D;
    const double formula = 2 * PI * std::sqrt(inertia / (M * G * D));
    const double error = std::fabs(measured - formula) / formula;
    std::printf("pendulum: period %.4f s measured over %zu swings, %.4f s by the formula (%.2f %%)\n",
                measured, crossings.size() - 1, formula, 100 * error);
    const quorel::Vec3 end = chain.links.back()->position();
    std::printf("chain: last link at (%.2f, %.2f, %.2f) m, first hinge at %.2f rad\n", end.x, end.y, end.z,
                chain.hinges[0]->angle());
    return error < 0.01 ? 0 : 1;
}
