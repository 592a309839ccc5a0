/*
 * Builds a box pile straight on ODE and advances it in fixed steps. The constructor makes the
 * world, the ground plane and the bodies. step() then has the space report close pairs to
 * nearCallback, which turns them into contact joints in contacts_, solves the world with those
 * joints and empties the group. The callback reads step_, so step() sets it before the first
 * collision pass.
 */
#include "bare_pile.h"

#include "scenes.h"

using namespace quorel;

namespace bench {

namespace {

// The library's world and contact settings, written out again here (a
// sweep-and-prune space on the three axes, as the universe's).
constexpr unsigned long RANDOM_SEED = 0;
constexpr double SURFACE_LAYER = 0.001;
constexpr double MAX_CORRECTING_VELOCITY = 1.0;
constexpr double GRAVITY_Z = -9.81;
constexpr double FRICTION = 0.8;
constexpr double SOFT_ERP = 0.8;
constexpr double SOFT_CFM_PER_SECOND = 1e-2;  // times the step, over the contact's mass
constexpr int MAX_CONTACTS = 8;
constexpr double BOX_MASS = 1.0;

// The ground plane has no body, so null counts as not awake and a box asleep on the ground makes
// no contacts.
bool awake(dBodyID body) {
    return body && dBodyIsEnabled(body);
}

}  // namespace

BarePile::BarePile(int count, float edge, bool autoDisable) {
    dInitODE2(0);
    dAllocateODEDataForThread(dAllocateMaskAll);
    // Quick step draws on ODE's random generator to reorder its constraints, so runs repeat only
    // from a fixed seed.
    dRandSetSeed(RANDOM_SEED);
    world_ = dWorldCreate();
    space_ = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ);
    contacts_ = dJointGroupCreate(0);
    dWorldSetAutoDisableFlag(world_, autoDisable ? 1 : 0);

    dWorldSetContactSurfaceLayer(world_, SURFACE_LAYER);
    dWorldSetContactMaxCorrectingVel(world_, MAX_CORRECTING_VELOCITY);
    dWorldSetGravity(world_, 0, 0, GRAVITY_Z);
    dCreatePlane(space_, 0, 0, 1, 0);
    const double e = edge;
    for (int i = 0; i < count; ++i) {
        dBodyID body = dBodyCreate(world_);
        dMass m;
        dMassSetBoxTotal(&m, BOX_MASS, e, e, e);
        dBodySetMass(body, &m);
        dGeomSetBody(dCreateBox(space_, e, e, e), body);
        double at[3];
        testsupport::pileBoxPosition(i, edge, at);
        dBodySetPosition(body, at[0], at[1], at[2]);
        bodies_.push_back(body);
    }
}

BarePile::~BarePile() {
    // The joints go before the world they belong to. The space frees its geoms and the world its
    // bodies, so the ids in bodies_ end here.
    dJointGroupDestroy(contacts_);
    dSpaceDestroy(space_);
    dWorldDestroy(world_);
    dCloseODE();
}

void BarePile::step(int steps, double seconds) {
    step_ = seconds;
    for (int i = 0; i < steps; ++i) {
        dSpaceCollide(space_, this, &BarePile::nearCallback);
        dWorldQuickStep(world_, seconds);
        dJointGroupEmpty(contacts_);
    }
}

void BarePile::nearCallback(void* data, dGeomID a, dGeomID b) {
    BarePile* pile = static_cast<BarePile*>(data);
    dBodyID ba = dGeomGetBody(a), bb = dGeomGetBody(b);
    if (!awake(ba) && !awake(bb)) return;
    if (ba && bb && dAreConnectedExcluding(ba, bb, dJointTypeContact)) return;
    dContact contacts[MAX_CONTACTS]{};
    const int n = dCollide(a, b, MAX_CONTACTS, &contacts[0].geom, sizeof(dContact));
    // Boxes of equal mass: one on the ground acts on its mass, two on each
    // other on half of it.
    const double mass = ba && bb ? BOX_MASS / 2 : BOX_MASS;
    for (int i = 0; i < n; ++i) {
        dSurfaceParameters& s = contacts[i].surface;
        s.mode = dContactApprox1 | dContactSoftERP | dContactSoftCFM;
        s.mu = FRICTION;
        s.soft_erp = SOFT_ERP;
        // At a step of 0.01 s this is 1e-4 for a box on the ground and 2e-4 between two boxes.
        s.soft_cfm = SOFT_CFM_PER_SECOND * pile->step_ / mass;
        dJointAttach(dJointCreateContact(pile->world_, pile->contacts_, &contacts[i]), ba, bb);
    }
}

}  // namespace bench
