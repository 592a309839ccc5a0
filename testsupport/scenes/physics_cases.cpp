#include "physics_cases.h"

#include <quorel/box.h>
#include <quorel/hinge.h>
#include <quorel/plane.h>
#include <quorel/sphere.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace quorel;

namespace testsupport {

namespace {

constexpr double G = 9.81;
constexpr double BALL_RADIUS = 0.05;
constexpr double ARM = 1.0;

WorldDef defOf(const CaseSettings& s) {
    WorldDef def;
    def.gravity = Vec3{0, 0, -G};
    def.timeStep = s.step;
    def.solver = s.solver;
    def.iterations = s.iterations;
    def.errorReduction = s.errorReduction;
    return def;
}

int stepsFor(double seconds, double step) {
    return static_cast<int>(std::lround(seconds / step));
}

}  // namespace

StopResult limitedSwing(const CaseSettings& settings, double stop, double seconds) {
    World world(defOf(settings));
    Sphere ball(world, BALL_RADIUS, 1.0);
    (void)ball.setPosition(ARM, 0, 0);
    Hinge hinge(world, ball);
    (void)hinge.setAnchor(0, 0, 0);
    (void)hinge.setAxis(0, 1, 0);
    (void)hinge.setLimits(-stop, stop);
    StopResult r;
    const int n = stepsFor(seconds, settings.step);
    for (int i = 0; i < n; ++i) {
        (void)world.step(1);
        r.largest = std::max(r.largest, std::fabs(hinge.angle()));
    }
    r.last = std::fabs(hinge.angle());
    r.lastRate = hinge.angleRate();
    return r;
}

SwingResult pendulum(const CaseSettings& settings, double angle, double seconds) {
    World world(defOf(settings));
    Sphere ball(world, BALL_RADIUS, 1.0);
    (void)ball.setPosition(ARM * std::sin(angle), 0, -ARM * std::cos(angle));
    Hinge hinge(world, ball);
    (void)hinge.setAnchor(0, 0, 0);
    (void)hinge.setAxis(0, 1, 0);
    SwingResult r;
    const int n = stepsFor(seconds, settings.step);
    double asleep = 0, previous = angle, lastCrossing = -1;
    int crossings = 0;
    double firstCrossing = 0;
    std::vector<double> angles;
    angles.reserve(n);
    for (int i = 0; i < n; ++i) {
        (void)world.step(1);
        const Vec3 p = ball.position();
        const double a = std::atan2(p.x, -p.z);
        angles.push_back(a);
        r.farthest = std::max(r.farthest, -a);
        asleep = ball.asleep() ? asleep + settings.step : 0;
        r.asleepFor = std::max(r.asleepFor, asleep);
        if (previous < 0 && a >= 0) {
            // Upward crossing, placed between the steps.
            const double t = (i + previous / (previous - a)) * settings.step;
            if (crossings == 0) firstCrossing = t;
            lastCrossing = t;
            ++crossings;
        }
        previous = a;
    }
    if (crossings > 1) r.period = (lastCrossing - firstCrossing) / (crossings - 1);
    const double window = r.period > 0 ? r.period : 2 * M_PI * std::sqrt(ARM / G);
    const int last = std::max(0, n - stepsFor(window, settings.step));
    for (int i = last; i < n; ++i) r.amplitudeAtEnd = std::max(r.amplitudeAtEnd, std::fabs(angles[i]));
    return r;
}

double bounceRatio(const CaseSettings& settings, double mass, double bounce, double height) {
    constexpr double RADIUS = 0.1;
    World world(defOf(settings));
    Plane ground(world, 0, 0, 1, 0);
    Sphere ball(world, RADIUS, mass);
    (void)ball.setBounce(bounce);
    (void)ball.setPosition(0, 0, RADIUS + height);
    const int n = stepsFor(4 * std::sqrt(2 * height / G) + 1, settings.step);
    bool bounced = false;
    double top = 0;
    for (int i = 0; i < n; ++i) {
        (void)world.step(1);
        const double vz = ball.linearVelocity().z;
        const double z = ball.position().z - RADIUS;
        if (!bounced && vz > 0) bounced = true;
        if (bounced) {
            top = std::max(top, z);
            if (vz < 0) break;
        }
    }
    return top / height;
}

double slideDistance(const CaseSettings& settings, double friction, double speed) {
    constexpr double EDGE = 0.2;
    World world(defOf(settings));
    Plane ground(world, 0, 0, 1, 0);
    (void)ground.setFriction(friction);
    Box box(world, EDGE, EDGE, EDGE, 1.0);
    (void)box.setFriction(friction);
    (void)box.setPosition(0, 0, EDGE / 2);
    // Settled on the ground first, then pushed.
    (void)world.step(stepsFor(0.2, settings.step));
    const double start = box.position().x;
    (void)box.setLinearVelocity(speed, 0, 0);
    const int n = stepsFor(10, settings.step);
    for (int i = 0; i < n; ++i) {
        (void)world.step(1);
        if (std::fabs(box.linearVelocity().x) < 1e-6 || box.asleep()) break;
    }
    return box.position().x - start;
}

}  // namespace testsupport
