// Scenarios with closed forms, run through World, shared by the tests and
// the fidelity benchmark: each builds its scene, steps it and returns what
// it measured.
#pragma once

#include <quorel/world.h>

namespace testsupport {

// How a world is stepped for a case.
struct CaseSettings {
    double step = 0.01;
    quorel::Solver solver = quorel::Solver::Automatic;
    int iterations = quorel::DEFAULT_SOLVER_ITERATIONS;
    double errorReduction = quorel::DEFAULT_ERROR_REDUCTION;
};

// A ball of 1 kg (radius 0.05 m) on a massless arm of length 1 m, hinged to
// the world at the origin about y, released at rest from horizontal with
// stops at -stop and +stop rad. The largest angle reached, and the angle
// and its rate after `seconds`.
struct StopResult {
    double largest = 0;
    double last = 0;
    double lastRate = 0;
};
StopResult limitedSwing(const CaseSettings& settings, double stop, double seconds);

// The same ball and arm, without stops, released at rest `angle` rad from
// hanging straight down. The largest angle it reaches on the far side
// within `seconds` (its swing), and the longest run of steps for which it
// slept, in seconds.
struct SwingResult {
    double farthest = 0;
    double asleepFor = 0;
    double amplitudeAtEnd = 0;  // the largest |angle| over the last period
    double period = 0;          // mean time between upward zero crossings
};
SwingResult pendulum(const CaseSettings& settings, double angle, double seconds);

// A sphere of radius 0.1 m and `mass` kg of bounce `bounce` dropped from
// `height` m (its lowest point above the ground plane, of bounce 0): the
// height its lowest point reaches after the first bounce over `height`.
double bounceRatio(const CaseSettings& settings, double mass, double bounce, double height);

// A cube of edge 0.2 m and 1 kg on the ground, both of friction `friction`
// (they combine to the same), pushed along x at `speed` m/s: the distance it
// slides before it stops.
double slideDistance(const CaseSettings& settings, double friction, double speed);

}  // namespace testsupport
