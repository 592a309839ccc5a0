// The scenarios on ODE alone, with its defaults: dWorldQuickStep at 20
// iterations, an error reduction of 0.2, ODE's own bounce.
#include <ode/ode.h>

#include <cmath>
#include <vector>

#include "engines.h"

namespace fidelity {

namespace {

// Rounds to the nearest step, since a quotient such as 3 / 0.001 may fall just under a whole
// number and truncation would then lose a step.
int stepsFor(double seconds, double step) {
    return static_cast<int>(std::lround(seconds / step));
}

// One scenario's world; the object also opens and closes ODE itself. mu and bounce go into the
// contacts as they are made, so a scenario sets them before it steps.
struct Ode {
    dWorldID world;
    dSpaceID space;
    dJointGroupID contacts;
    double mu = 1, bounce = 0;
    Ode() {
        dInitODE2(0);
        dAllocateODEDataForThread(dAllocateMaskAll);
        world = dWorldCreate();
        space = dHashSpaceCreate(nullptr);
        contacts = dJointGroupCreate(0);
        dWorldSetGravity(world, 0, 0, -G);
    }
    ~Ode() {
        dJointGroupDestroy(contacts);
        dSpaceDestroy(space);
        dWorldDestroy(world);
        dCloseODE();
    }
    static void near(void* data, dGeomID a, dGeomID b) {
        Ode* o = static_cast<Ode*>(data);
        dContact c[4]{};
        // The stride of a whole dContact puts each geom in its own entry, beside the surface
        // filled in below.
        const int n = dCollide(a, b, 4, &c[0].geom, sizeof(dContact));
        for (int i = 0; i < n; ++i) {
            // dContactApprox1 makes mu a coefficient on the normal force instead of a plain force
            // limit. Impacts slower than bounce_vel do not rebound, which lets a ball come to
            // rest.
            c[i].surface.mode = dContactApprox1 | (o->bounce > 0 ? dContactBounce : 0);
            c[i].surface.mu = o->mu;
            c[i].surface.bounce = o->bounce;
            c[i].surface.bounce_vel = 0.05;
            dJointAttach(dJointCreateContact(o->world, o->contacts, &c[i]), dGeomGetBody(a), dGeomGetBody(b));
        }
    }
    void step(double h) {
        dSpaceCollide(space, this, &near);
        dWorldQuickStep(world, h);
        // The contacts describe this step's positions only; left in the group, they would act
        // again in the next step.
        dJointGroupEmpty(contacts);
    }
    dBodyID ball(double radius, double mass, double x, double z) {
        dBodyID b = dBodyCreate(world);
        dMass m;
        dMassSetSphereTotal(&m, mass, radius);
        dBodySetMass(b, &m);
        dBodySetPosition(b, x, 0, z);
        dGeomSetBody(dCreateSphere(space, radius), b);
        return b;
    }
};

struct BareOde : Engine {
    std::string name() const override { return "ODE"; }
    double stopLargest(double step, double stop, double seconds) override {
        Ode o;
        dBodyID b = o.ball(BALL_RADIUS, 1, 1, 0);
        dJointID j = dJointCreateHinge(o.world, nullptr);
        // A null second body ties the hinge to the fixed world. The ball is attached before the
        // anchor and axis are set, because ODE stores those relative to the body and takes the
        // present pose, here the horizontal arm, as angle 0.
        dJointAttach(j, b, nullptr);
        dJointSetHingeAnchor(j, 0, 0, 0);
        dJointSetHingeAxis(j, 0, 1, 0);
        dJointSetHingeParam(j, dParamLoStop, -stop);
        dJointSetHingeParam(j, dParamHiStop, stop);
        double largest = 0;
        for (int i = 0; i < stepsFor(seconds, step); ++i) {
            o.step(step);
            largest = std::max(largest, std::fabs(dJointGetHingeAngle(j)));
        }
        return largest;
    }
    Swing swing(double step, double angle, double seconds) override {
        Ode o;
        dBodyID b = o.ball(BALL_RADIUS, 1, std::sin(angle), -std::cos(angle));
        dJointID j = dJointCreateHinge(o.world, nullptr);
        dJointAttach(j, b, nullptr);
        dJointSetHingeAnchor(j, 0, 0, 0);
        dJointSetHingeAxis(j, 0, 1, 0);
        std::vector<double> angles;
        for (int i = 0; i < stepsFor(seconds, step); ++i) {
            o.step(step);
            const dReal* p = dBodyGetPosition(b);
            // Measured from hanging, whereas the hinge's own angle counts from the release pose.
            // Released at 1 rad, the ball is at x 0.841, z -0.540, and atan2(0.841, 0.540) gives 1
            // back.
            angles.push_back(std::atan2(p[0], -p[2]));
        }
        return swingOf(angles.data(), static_cast<int>(angles.size()), step, angle);
    }
    double bounce(double step, double mass, double e, double height) override {
        Ode o;
        o.bounce = e;
        dCreatePlane(o.space, 0, 0, 1, 0);
        dBodyID b = o.ball(DROP_RADIUS, mass, 0, DROP_RADIUS + height);
        bool bounced = false;
        double top = 0;
        // A fall from 1 m takes 0.45 s and the limit is then 2.81 s, or 281 steps of 0.01 s. The
        // loop ends early at the first falling step after the rebound; a ball that never rises
        // gives 0.
        for (int i = 0; i < stepsFor(4 * std::sqrt(2 * height / G) + 1, step); ++i) {
            o.step(step);
            const double vz = dBodyGetLinearVel(b)[2], z = dBodyGetPosition(b)[2] - DROP_RADIUS;
            if (vz > 0) bounced = true;
            if (bounced) {
                top = std::max(top, z);
                if (vz < 0) break;
            }
        }
        return top / height;
    }
    double slide(double step, double mu, double speed) override {
        Ode o;
        o.mu = mu;
        dCreatePlane(o.space, 0, 0, 1, 0);
        dBodyID b = dBodyCreate(o.world);
        dMass m;
        dMassSetBoxTotal(&m, 1, BOX_EDGE, BOX_EDGE, BOX_EDGE);
        dBodySetMass(b, &m);
        dBodySetPosition(b, 0, 0, BOX_EDGE / 2);
        dGeomSetBody(dCreateBox(o.space, BOX_EDGE, BOX_EDGE, BOX_EDGE), b);
        // The box settles on its contacts first, and the start is read afterwards, so movement
        // while settling is not counted as sliding.
        for (int i = 0; i < stepsFor(0.2, step); ++i) o.step(step);
        const double start = dBodyGetPosition(b)[0];
        dBodySetLinearVel(b, speed, 0, 0);
        for (int i = 0; i < stepsFor(10, step); ++i) {
            o.step(step);
            if (std::fabs(dBodyGetLinearVel(b)[0]) < 1e-6) break;
        }
        return dBodyGetPosition(b)[0] - start;
    }
};

}  // namespace

Engine* makeBareOde() {
    return new BareOde;
}

}  // namespace fidelity
