// The scenarios through libquorel's World, with its defaults.
#include <cmath>

#include "engines.h"
#include "physics_cases.h"

namespace fidelity {

namespace {

struct Library : Engine {
    std::string name() const override { return "libquorel"; }
    double stopLargest(double step, double stop, double seconds) override {
        return testsupport::limitedSwing(testsupport::CaseSettings{step}, stop, seconds).largest;
    }
    Swing swing(double step, double angle, double seconds) override {
        const testsupport::SwingResult r =
            testsupport::pendulum(testsupport::CaseSettings{step}, angle, seconds);
        return Swing{r.farthest, r.amplitudeAtEnd, r.period};
    }
    double bounce(double step, double mass, double e, double height) override {
        return testsupport::bounceRatio(testsupport::CaseSettings{step}, mass, e, height);
    }
    double slide(double step, double mu, double speed) override {
        return testsupport::slideDistance(testsupport::CaseSettings{step}, mu, speed);
    }
};

}  // namespace

Engine* makeLibrary() {
    return new Library;
}

// Works from samples where angles[i] is the angle after step i + 1, with start standing for time
// zero. An empty run returns zeros.
Engine::Swing swingOf(const double* angles, int n, double step, double start) {
    Engine::Swing s{0, 0, 0};
    double previous = start, first = 0, last = 0;
    int crossings = 0;
    for (int i = 0; i < n; ++i) {
        const double a = angles[i];
        // Counts only negative angles, the side opposite a positive start; it stays 0 if the swing
        // never gets across.
        s.farthest = std::max(s.farthest, -a);
        if (previous < 0 && a >= 0) {
            // Interpolates the upward crossing between two samples: from -0.1 to 0.3 the fraction
            // is 0.1 / 0.4, so t is (i + 0.25) steps.
            const double t = (i + previous / (previous - a)) * step;
            if (crossings == 0) first = t;
            last = t;
            ++crossings;
        }
        previous = a;
    }
    // Three crossings span two periods, hence the minus one; with fewer than two the period stays
    // 0.
    if (crossings > 1) s.period = (last - first) / (crossings - 1);
    // Without a measured period, the small-angle period of a 1 m pendulum sets the tail to scan.
    const double window = s.period > 0 ? s.period : 2 * M_PI * std::sqrt(1 / G);
    for (int i = std::max(0, n - static_cast<int>(window / step)); i < n; ++i)
        s.amplitudeAtEnd = std::max(s.amplitudeAtEnd, std::fabs(angles[i]));
    return s;
}

}  // namespace fidelity
