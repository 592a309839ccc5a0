// The fidelity scenarios, each run by one engine. Every engine implements
// the same functions on its own API, with its own defaults where the
// scenario does not say otherwise; a figure an engine cannot give is NaN.
#pragma once

#include <string>

namespace fidelity {

constexpr double G = 9.81;
constexpr double BALL_RADIUS = 0.05;  // the pendulum's ball, 1 kg, on an arm of 1 m
constexpr double DROP_RADIUS = 0.1;   // the bouncing ball
constexpr double BOX_EDGE = 0.2;      // the sliding box, 1 kg

struct Engine {
    virtual ~Engine() = default;
    virtual std::string name() const = 0;
    // The largest |angle| of the ball on the arm released from horizontal
    // against stops at +-stop rad, over `seconds`.
    virtual double stopLargest(double step, double stop, double seconds) = 0;
    // The pendulum released at rest `angle` rad from hanging, for
    // `seconds`: the farthest angle on the other side, the largest |angle|
    // over the last period and the mean period.
    struct Swing {
        double farthest, amplitudeAtEnd, period;
    };
    virtual Swing swing(double step, double angle, double seconds) = 0;
    // A ball of DROP_RADIUS and `mass` kg, restitution e, dropped from
    // `height` m onto the ground: the height reached after the first
    // bounce over `height`.
    virtual double bounce(double step, double mass, double e, double height) = 0;
    // The box on the ground, friction `mu` combined, pushed at `speed` m/s:
    // the distance it slides.
    virtual double slide(double step, double mu, double speed) = 0;
};

// What swing() returns from a series of angles sampled each step.
Engine::Swing swingOf(const double* angles, int n, double step, double start);

Engine* makeLibrary();
Engine* makeBareOde();
Engine* makeMujoco();  // null when not built with MuJoCo
Engine* makeBullet();  // null when not built with Bullet

}  // namespace fidelity
