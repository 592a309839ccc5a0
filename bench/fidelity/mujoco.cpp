// The scenarios on MuJoCo (Debian's libmujoco-dev), with its defaults: the
// Euler integrator, soft joint limits and contacts, pyramidal friction.
#include "engines.h"

#ifdef FIDELITY_MUJOCO

#include <mujoco/mujoco.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fidelity {

namespace {

// Rounds rather than truncates: 0.3 / 0.1 comes out just under 3 in doubles, and a plain cast
// would lose a step.
int stepsFor(double seconds, double step) {
    return static_cast<int>(std::lround(seconds / step));
}

// A model and its data from MJCF text, through a temporary file (this
// release loads models from files only).
struct Model {
    // Both pointers are owned here and freed by the destructor. A copy would free them twice, so
    // each scenario keeps a single local Model.
    mjModel* m = nullptr;
    mjData* d = nullptr;
    Model(const std::string& xml, double step) {
        // An array, not a pointer to a literal, because mkstemp writes the chosen name over the
        // X's.
        char path[] = "/tmp/fidelity-mjcf-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) std::abort();
        if (write(fd, xml.data(), xml.size()) != static_cast<ssize_t>(xml.size())) std::abort();
        close(fd);
        char error[1000] = "";
        m = mj_loadXML(path, nullptr, error, sizeof error);
        // Removed before the result is checked, so a rejected model leaves no file behind either.
        unlink(path);
        if (!m) {
            std::fprintf(stderr, "MuJoCo: %s\n", error);
            std::abort();
        }
        // Set on the loaded model, so the MJCF texts need not carry the step.
        m->opt.timestep = step;
        d = mj_makeData(m);
    }
    ~Model() {
        mj_deleteData(d);
        mj_deleteModel(m);
    }
};

// Radians are asked for because MJCF reads angles as degrees by default, which would shrink the
// stop's range. The gravity written here has to agree with G, which the scenarios' own formulas
// use.
const char* HEAD = "<mujoco><compiler angle=\"radian\"/><option gravity=\"0 0 -9.81\"/><worldbody>";
const char* TAIL = "</worldbody></mujoco>";

struct Mujoco : Engine {
    std::string name() const override { return "MuJoCo"; }
    double stopLargest(double step, double stop, double seconds) override {
        char body[400];
        // The arm starts level along +x, and gravity turns it the positive way about y, towards
        // the upper stop. Printing with %.17g keeps the stop's exact double value.
        std::snprintf(body, sizeof body,
                      "<body><joint type=\"hinge\" axis=\"0 1 0\" limited=\"true\" range=\"%.17g %.17g\"/>"
                      "<geom type=\"sphere\" size=\"%g\" pos=\"1 0 0\" mass=\"1\"/></body>",
                      -stop, stop, BALL_RADIUS);
        Model model(std::string(HEAD) + body + TAIL, step);
        double largest = 0;
        for (int i = 0; i < stepsFor(seconds, step); ++i) {
            mj_step(model.m, model.d);
            // Read after each step because a soft limit lets the arm pass the stop briefly; the
            // peak includes that overshoot.
            largest = std::max(largest, std::fabs(model.d->qpos[0]));
        }
        return largest;
    }
    Swing swing(double step, double angle, double seconds) override {
        char body[400];
        std::snprintf(body, sizeof body,
                      "<body><joint type=\"hinge\" axis=\"0 1 0\"/>"
                      "<geom type=\"sphere\" size=\"%g\" pos=\"0 0 -1\" mass=\"1\"/></body>",
                      BALL_RADIUS);
        Model model(std::string(HEAD) + body + TAIL, step);
        // A turn of +a about y takes (0, 0, -1) to (-sin a, 0, -cos a): the
        // angle from hanging, counted as the other engines do, is -qpos.
        model.d->qpos[0] = -angle;
        std::vector<double> angles;
        for (int i = 0; i < stepsFor(seconds, step); ++i) {
            mj_step(model.m, model.d);
            angles.push_back(-model.d->qpos[0]);
        }
        // The release angle goes in separately, since the first recorded sample is already one
        // step later.
        return swingOf(angles.data(), static_cast<int>(angles.size()), step, angle);
    }
    double bounce(double step, double mass, double e, double height) override {
        // Restitution as a spring and damper on the contact (negative
        // solref: stiffness, damping): a damping ratio z gives a rebound of
        // exp(-z pi / sqrt(1 - z^2)).
        const double stiffness = 2500, omega = std::sqrt(stiffness);
        // Solves the rebound formula for z. With e = 0.5, ln e is -0.693 and z is about 0.215, so
        // the damping 2 z omega is about 21.5 at omega = 50. An e of 1 gives no damping; e must be
        // above 0, as log(0) would make z NaN.
        const double z = -std::log(e) / std::sqrt(M_PI * M_PI + std::log(e) * std::log(e));
        char body[600];
        // Plane and ball carry the same solref, so combining the two leaves it unchanged. The
        // centre starts a radius above the drop height, which makes height the gap under the ball.
        std::snprintf(body, sizeof body,
                      "<geom type=\"plane\" size=\"10 10 0.1\" solref=\"%g %g\"/>"
                      "<body pos=\"0 0 %.17g\"><freejoint/><geom type=\"sphere\" size=\"%g\" mass=\"%g\" "
                      "solref=\"%g %g\"/></body>",
                      -stiffness, -2 * z * omega, DROP_RADIUS + height, DROP_RADIUS, mass, -stiffness,
                      -2 * z * omega);
        Model model(std::string(HEAD) + body + TAIL, step);
        bool bounced = false;
        double top = 0;
        // Allows four fall times plus a second: a 1 m drop takes about 0.45 s, so the limit is
        // about 2.8 s. Even a full rebound peaks after two fall times.
        for (int i = 0; i < stepsFor(4 * std::sqrt(2 * height / G) + 1, step); ++i) {
            mj_step(model.m, model.d);
            const double vz = model.d->qvel[2], zpos = model.d->qpos[2] - DROP_RADIUS;
            // The ball starts at rest and falls, so the first upward speed marks the rebound. The
            // first downward speed after it ends the run at the first peak; a ball that never
            // rises gives 0.
            if (vz > 0) bounced = true;
            if (bounced) {
                top = std::max(top, zpos);
                if (vz < 0) break;
            }
        }
        return top / height;
    }
    double slide(double step, double mu, double speed) override {
        char body[600];
        // MuJoCo takes the larger friction of two touching geoms, so mu is set on both; a default
        // of 1 on either would hide a smaller mu. Box sizes are half edges.
        std::snprintf(body, sizeof body,
                      "<geom type=\"plane\" size=\"10 10 0.1\" friction=\"%g 0 0\"/>"
                      "<body pos=\"0 0 %g\"><freejoint/><geom type=\"box\" size=\"%g %g %g\" mass=\"1\" "
                      "friction=\"%g 0 0\"/></body>",
                      mu, BOX_EDGE / 2, BOX_EDGE / 2, BOX_EDGE / 2, BOX_EDGE / 2, mu);
        Model model(std::string(HEAD) + body + TAIL, step);
        // Lets the box settle into the soft contact first, so that sinking is over before the
        // start position is taken and the speed given.
        for (int i = 0; i < stepsFor(0.2, step); ++i) mj_step(model.m, model.d);
        const double start = model.d->qpos[0];
        model.d->qvel[0] = speed;
        for (int i = 0; i < stepsFor(10, step); ++i) {
            mj_step(model.m, model.d);
            // Below this speed the box counts as stopped; otherwise the run ends after ten
            // simulated seconds.
            if (std::fabs(model.d->qvel[0]) < 1e-6) break;
        }
        return model.d->qpos[0] - start;
    }
};

}  // namespace

Engine* makeMujoco() {
    return new Mujoco;
}

}  // namespace fidelity

#else

namespace fidelity {
Engine* makeMujoco() {
    // Built without MuJoCo, the factory still links but yields null, which a caller must check
    // for.
    return nullptr;
}
}  // namespace fidelity

#endif
