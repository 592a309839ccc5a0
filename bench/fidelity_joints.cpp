// Fidelity of two joint scenarios against their closed forms, for the
// library and, on the same scenario in the same run, bare ODE, MuJoCo and
// Bullet (each from its Debian package, when it was found at build time):
//   slider  a box on a frictionless prismatic joint down a 30 degree
//           incline, 1 s from rest: the travel against g sin(30) t^2 / 2;
//   conical a 1 m conical pendulum on a ball joint at 0.8 rad from the
//           vertical, going round at Omega^2 = g / (L cos a): the period
//           over three turns against 2 pi / Omega.
// Each at a step of 1 ms and of 0.01 s. Prints "name relative_error" pairs
// on one line, -1 where a peer is missing.
// Usage: bench_fidelity_joints
#include <ode/ode.h>
#include <quorel/quorel.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#ifdef HAVE_MUJOCO
#include <mujoco/mujoco.h>
#include <unistd.h>
#endif
#ifdef HAVE_BULLET
#include <btBulletDynamicsCommon.h>
#endif

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double G = 9.81;
constexpr double INCLINE = PI / 6;
constexpr double CONE = 0.8;
constexpr double LENGTH = 1.0;
constexpr double PIVOT_Z = 2.0;
constexpr double BOB_RADIUS = 0.05;

double slideExpected() {
    return 0.5 * G * std::sin(INCLINE);
}

double omega() {
    return std::sqrt(G / (LENGTH * std::cos(CONE)));
}

// The mean time of a turn over three, from the y = 0 crossings (from y < 0,
// x > 0) of the bob's centre that `step` (which advances one step and gives
// x and y) reports; -1 when it did not go round three times in 20 periods.
double period(double h, const std::function<void(double&, double&)>& step) {
    std::vector<double> t;
    double x = 0, y = 0, before = 0;
    const double limit = 20 * 2 * PI / omega();
    for (long k = 1; t.size() < 4 && k * h < limit; ++k) {
        step(x, y);
        if (before < 0 && y >= 0 && x > 0) t.push_back((k - y / (y - before)) * h);
        before = y;
    }
    return t.size() == 4 ? (t[3] - t[0]) / 3 : -1;
}

double relative(double got, double want) {
    return got < 0 ? -1 : std::fabs(got - want) / want;
}

double periodError(double measured) {
    return relative(measured, 2 * PI / omega());
}

// The library ---------------------------------------------------------------

double oursSlider(double h) {
    quorel::World world(0, 0, -G);
    (void)world.setTimeStep(h);
    quorel::Box block(world, 0.2f, 0.2f, 0.2f, 2);
    quorel::PrismaticJoint slider(world, block);
    (void)slider.setAxis(std::cos(INCLINE), 0, -std::sin(INCLINE));
    (void)world.step(static_cast<int>(std::lround(1.0 / h)));
    return relative(slider.position(), slideExpected());
}

double oursConical(double h) {
    quorel::World world(0, 0, -G);
    (void)world.setTimeStep(h);
    quorel::Sphere bob(world, static_cast<float>(BOB_RADIUS), 1.0f);
    (void)bob.setPosition(LENGTH * std::sin(CONE), 0, PIVOT_Z - LENGTH * std::cos(CONE));
    quorel::BallJoint ball(world, bob);
    (void)ball.setAnchor(0, 0, PIVOT_Z);
    (void)bob.setAngularVelocity(0, 0, omega());
    (void)bob.setLinearVelocity(0, omega() * LENGTH * std::sin(CONE), 0);
    return periodError(period(h, [&](double& x, double& y) {
        (void)world.step(1);
        const quorel::Vec3 p = bob.position();
        x = p.x;
        y = p.y;
    }));
}

// Bare ODE, stepped as the library steps (its iterative solver) -------------

double odeSlider(double h) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -G);
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetBoxTotal(&m, 2, 0.2, 0.2, 0.2);
    dBodySetMass(b, &m);
    dJointID j = dJointCreateSlider(w, nullptr);
    dJointAttach(j, b, nullptr);
    dJointSetSliderAxis(j, std::cos(INCLINE), 0, -std::sin(INCLINE));
    for (long k = 0; k < std::lround(1.0 / h); ++k) dWorldQuickStep(w, h);
    const double travel = dJointGetSliderPosition(j);
    dWorldDestroy(w);
    return relative(travel, slideExpected());
}

double odeConical(double h) {
    dWorldID w = dWorldCreate();
    dWorldSetGravity(w, 0, 0, -G);
    dBodyID b = dBodyCreate(w);
    dMass m;
    dMassSetSphereTotal(&m, 1, BOB_RADIUS);
    dBodySetMass(b, &m);
    dBodySetPosition(b, LENGTH * std::sin(CONE), 0, PIVOT_Z - LENGTH * std::cos(CONE));
    dJointID j = dJointCreateBall(w, nullptr);
    dJointAttach(j, b, nullptr);
    dJointSetBallAnchor(j, 0, 0, PIVOT_Z);
    dBodySetAngularVel(b, 0, 0, omega());
    dBodySetLinearVel(b, 0, omega() * LENGTH * std::sin(CONE), 0);
    const double p = period(h, [&](double& x, double& y) {
        dWorldQuickStep(w, h);
        x = dBodyGetPosition(b)[0];
        y = dBodyGetPosition(b)[1];
    });
    dWorldDestroy(w);
    return periodError(p);
}

// MuJoCo, in generalised coordinates ----------------------------------------

#ifdef HAVE_MUJOCO
mjModel* mujocoModel(const std::string& xml) {
    char path[] = "/tmp/fidelity-joints-XXXXXX.xml";
    const int fd = mkstemps(path, 4);
    if (fd < 0) return nullptr;
    const bool written = write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
    close(fd);
    char error[1000] = "";
    mjModel* m = written ? mj_loadXML(path, nullptr, error, sizeof error) : nullptr;
    unlink(path);
    if (!m) std::fprintf(stderr, "MuJoCo: %s\n", error);
    return m;
}

std::string option(double h) {
    char text[200];
    std::snprintf(text, sizeof text, "<option timestep=\"%.17g\" gravity=\"0 0 %.17g\"/>", h, -G);
    return text;
}

double mujocoSlider(double h) {
    char body[400];
    std::snprintf(body, sizeof body,
                  "<worldbody><body><joint type=\"slide\" axis=\"%.17g 0 %.17g\"/>"
                  "<geom type=\"box\" size=\"0.1 0.1 0.1\" mass=\"2\"/></body></worldbody>",
                  std::cos(INCLINE), -std::sin(INCLINE));
    mjModel* m = mujocoModel("<mujoco>" + option(h) + body + "</mujoco>");
    if (!m) return -1;
    mjData* d = mj_makeData(m);
    for (long k = 0; k < std::lround(1.0 / h); ++k) mj_step(m, d);
    const double travel = d->qpos[0];
    mj_deleteData(d);
    mj_deleteModel(m);
    return relative(travel, slideExpected());
}

double mujocoConical(double h) {
    char body[400];
    std::snprintf(
        body, sizeof body,
        "<worldbody><body pos=\"0 0 %.17g\"><joint type=\"ball\"/>"
        "<geom type=\"sphere\" size=\"%.17g\" mass=\"1\" pos=\"%.17g 0 %.17g\"/></body></worldbody>",
        PIVOT_Z, BOB_RADIUS, LENGTH * std::sin(CONE), -LENGTH * std::cos(CONE));
    mjModel* m = mujocoModel("<mujoco>" + option(h) + body + "</mujoco>");
    if (!m) return -1;
    mjData* d = mj_makeData(m);
    d->qvel[2] = omega();  // about the body's z, the world's at the start
    const double p = period(h, [&](double& x, double& y) {
        mj_step(m, d);
        x = d->geom_xpos[0];
        y = d->geom_xpos[1];
    });
    mj_deleteData(d);
    mj_deleteModel(m);
    return periodError(p);
}
#else
double mujocoSlider(double) {
    return -1;
}
double mujocoConical(double) {
    return -1;
}
#endif

// Bullet, with its sequential impulse solver --------------------------------

#ifdef HAVE_BULLET
struct BulletWorld {
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    BulletWorld() { world.setGravity(btVector3(0, 0, -G)); }
};

double bulletSlider(double h) {
    BulletWorld b;
    btBoxShape shape(btVector3(0.1, 0.1, 0.1));
    btVector3 inertia;
    shape.calculateLocalInertia(2, inertia);
    btDefaultMotionState motion;
    btRigidBody body(2, &motion, &shape, inertia);
    body.setActivationState(DISABLE_DEACTIVATION);
    b.world.addRigidBody(&body);
    // The slider's axis is its frame's x: turned down the incline.
    btTransform frame;
    frame.setIdentity();
    frame.setRotation(btQuaternion(btVector3(0, 1, 0), INCLINE));
    btSliderConstraint slider(body, frame, true);
    b.world.addConstraint(&slider);
    for (long k = 0; k < std::lround(1.0 / h); ++k) b.world.stepSimulation(h, 0);
    const btVector3 p = body.getCenterOfMassPosition();
    const double travel = p.x() * std::cos(INCLINE) - p.z() * std::sin(INCLINE);
    b.world.removeConstraint(&slider);
    b.world.removeRigidBody(&body);
    return relative(travel, slideExpected());
}

double bulletConical(double h) {
    BulletWorld b;
    btSphereShape shape(BOB_RADIUS);
    btVector3 inertia;
    shape.calculateLocalInertia(1, inertia);
    const btVector3 start(LENGTH * std::sin(CONE), 0, PIVOT_Z - LENGTH * std::cos(CONE));
    btDefaultMotionState motion(btTransform(btQuaternion::getIdentity(), start));
    btRigidBody body(1, &motion, &shape, inertia);
    body.setActivationState(DISABLE_DEACTIVATION);
    b.world.addRigidBody(&body);
    btPoint2PointConstraint ball(body, btVector3(0, 0, PIVOT_Z) - start);
    b.world.addConstraint(&ball);
    body.setAngularVelocity(btVector3(0, 0, omega()));
    body.setLinearVelocity(btVector3(0, omega() * LENGTH * std::sin(CONE), 0));
    const double p = period(h, [&](double& x, double& y) {
        b.world.stepSimulation(h, 0);
        x = body.getCenterOfMassPosition().x();
        y = body.getCenterOfMassPosition().y();
    });
    b.world.removeConstraint(&ball);
    b.world.removeRigidBody(&body);
    return periodError(p);
}
#else
double bulletSlider(double) {
    return -1;
}
double bulletConical(double) {
    return -1;
}
#endif

}  // namespace

int main() {
    dInitODE();
    struct Step {
        double h;
        const char* name;
    } steps[] = {{0.001, "1ms"}, {0.01, "10ms"}};
    for (const Step& s : steps) {
        std::printf("slider_ours_%s %.6g slider_ode_%s %.6g slider_mujoco_%s %.6g slider_bullet_%s %.6g ",
                    s.name, oursSlider(s.h), s.name, odeSlider(s.h), s.name, mujocoSlider(s.h), s.name,
                    bulletSlider(s.h));
        std::printf("conical_ours_%s %.6g conical_ode_%s %.6g conical_mujoco_%s %.6g conical_bullet_%s %.6g ",
                    s.name, oursConical(s.h), s.name, odeConical(s.h), s.name, mujocoConical(s.h), s.name,
                    bulletConical(s.h));
    }
    std::printf("\n");
    dCloseODE();
    return 0;
}
