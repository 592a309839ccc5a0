// The fidelity table: scenarios with closed forms run on libquorel and, in
// the same run, on bare ODE, MuJoCo and Bullet (those built in), each
// engine with its own defaults. Prints one JSON object: for each row its
// figure, the target on libquorel's error, and every engine's error (null
// where an engine is not built in or gives no figure).
//
// Errors: a stop's overshoot in radians; otherwise |measured / closed form
// - 1|, except the swing kept after 60 s, which is 1 - amplitude / start
// (negative: the engine gained swing).
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines.h"

using namespace fidelity;

namespace {

// The period of the pendulum's ball (solid, of BALL_RADIUS, on an arm of 1
// m) at `amplitude` rad: 2 pi sqrt(I / m g L) times 2 K(sin(a/2)) / pi.
double period(double amplitude) {
    const double small = 2 * M_PI * std::sqrt((1 + 0.4 * BALL_RADIUS * BALL_RADIUS) / G);
    double a = 1, b = std::cos(amplitude / 2);
    for (int i = 0; i < 30; ++i) {
        const double m = (a + b) / 2;
        b = std::sqrt(a * b);
        a = m;
    }
    return small / a;
}

struct Row {
    std::string figure;
    double target;  // the largest error met
    std::function<double(Engine&)> error;
};

std::string number(double v) {
    if (!std::isfinite(v)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

}  // namespace

int main() {
    std::vector<std::unique_ptr<Engine>> engines;
    for (Engine* e : {makeLibrary(), makeBareOde(), makeMujoco(), makeBullet()})
        if (e) engines.emplace_back(e);
    constexpr double STOP = 0.3, E = 0.8, DROP = 1.0, MU = 0.5, PUSH = 2.0;
    // No figure (NaN) where nothing was measured: a pendulum that never
    // crossed, frozen by its engine's sleeping.
    const auto relative = [](double measured, double expected) {
        return measured == 0 ? NAN : std::fabs(measured / expected - 1);
    };
    std::vector<Row> rows = {
        {"stop overshoot (rad), 1 kg ball on a 1 m arm from horizontal, stops at 0.3 rad, 0.01 s", 0.02,
         [&](Engine& e) { return e.stopLargest(0.01, STOP, 3) - STOP; }},
        {"stop overshoot (rad), the same at 1 ms", 0.02,
         [&](Engine& e) { return e.stopLargest(0.001, STOP, 3) - STOP; }},
        {"released at 0.05 rad at 1 ms: error of the far side's swing over 3 s", 0.05,
         [&](Engine& e) { return relative(e.swing(0.001, 0.05, 3).farthest, 0.05); }},
        {"undamped pendulum from 1 rad at 0.01 s: swing lost after 60 s", 0.01,
         [&](Engine& e) { return 1 - e.swing(0.01, 1.0, 60).amplitudeAtEnd; }},
        {"period at 0.05 rad, 0.01 s: error against the closed form", 0.01,
         [&](Engine& e) { return relative(e.swing(0.01, 0.05, 20).period, period(0.05)); }},
        {"period at 1 rad, 0.01 s: error against the closed form (elliptic integral)", 0.01,
         [&](Engine& e) { return relative(e.swing(0.01, 1.0, 20).period, period(1.0)); }},
    };
    for (double mass : {0.1, 1.0, 10.0})
        rows.push_back({"bounce 0.8 from 1 m, " + number(mass) + " kg, 0.01 s: rebound ratio against e^2",
                        0.05, [=](Engine& e) { return relative(e.bounce(0.01, mass, E, DROP), E * E); }});
    rows.push_back(
        {"box pushed at 2 m/s, friction 0.5, 0.01 s: sliding distance against v^2 / 2 mu g", 0.05,
         [=](Engine& e) { return relative(e.slide(0.01, MU, PUSH), PUSH * PUSH / (2 * MU * G)); }});

    std::printf("{\"engines\": [");
    for (std::size_t i = 0; i < engines.size(); ++i)
        std::printf("%s\"%s\"", i ? ", " : "", engines[i]->name().c_str());
    std::printf("], \"rows\": [");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::printf("%s{\"figure\": \"%s\", \"target\": %s, \"errors\": {", r ? ", " : "",
                    rows[r].figure.c_str(), number(rows[r].target).c_str());
        for (std::size_t i = 0; i < engines.size(); ++i)
            std::printf("%s\"%s\": %s", i ? ", " : "", engines[i]->name().c_str(),
                        number(rows[r].error(*engines[i])).c_str());
        std::printf("}}");
    }
    std::printf("]}\n");
    return 0;
}
