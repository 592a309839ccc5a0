#include "sim/contacts.h"

#include <algorithm>
#include <cmath>

namespace quorel {

namespace {

// Softness of contacts: error reduction, and constraint force mixing in
// proportion to the step. ODE weighs a contact's mixing against the step
// (the share of an impulse a contact gives up is about cfm / (step * mass)),
// so a mixing held fixed would make contacts softer, and bounces lower, the
// shorter the step: one in proportion gives up the same share at every step
// (1 % for a body of 1 kg), what a fixed 1e-4 gave at the default 0.01 s.
constexpr double CONTACT_SOFT_ERP = 0.8;
constexpr double CONTACT_SOFT_CFM_PER_SECOND = 1e-2;

const Surface DEFAULT_SURFACE;

bool awake(dBodyID body) {
    return body && dBodyIsEnabled(body);
}

}  // namespace

const Surface& surfaceOf(dGeomID g) {
    const void* data = dGeomGetData(g);
    return data ? *static_cast<const Surface*>(data) : DEFAULT_SURFACE;
}

Surface& surfaceFor(std::unique_ptr<Surface>& owned, dGeomID g) {
    if (!owned) {
        owned = std::make_unique<Surface>();
        dGeomSetData(g, owned.get());
    }
    return *owned;
}

Surface combine(const Surface& a, const Surface& b) {
    Surface s;
    // Equal coefficients give themselves exactly, as the mean of two equal
    // numbers is, without the rounding of a square root.
    if (a.friction == b.friction)
        s.friction = a.friction;
    else if (a.friction == 0 || b.friction == 0)
        s.friction = 0;
    else
        s.friction = std::sqrt(a.friction * b.friction);
    s.bounce = std::max(a.bounce, b.bounce);
    return s;
}

void addContacts(dWorldID world, dJointGroupID group, double step, dGeomID a, dGeomID b) {
    dBodyID ba = dGeomGetBody(a);
    dBodyID bb = dGeomGetBody(b);
    if (!awake(ba) && !awake(bb)) return;
    if (ba == bb) return;  // two shapes of one body
    if (ba && bb && dAreConnectedExcluding(ba, bb, dJointTypeContact)) return;
    dContact contacts[MAX_CONTACTS_PER_PAIR]{};
    const int n = dCollide(a, b, MAX_CONTACTS_PER_PAIR, &contacts[0].geom, sizeof(dContact));
    if (n == 0) return;
    const Surface surface = combine(surfaceOf(a), surfaceOf(b));
    for (int i = 0; i < n; ++i) {
        dSurfaceParameters& s = contacts[i].surface;
        s.mode = dContactApprox1 | dContactSoftERP | dContactSoftCFM;
        s.mu = std::isinf(surface.friction) ? dInfinity : surface.friction;
        s.soft_erp = CONTACT_SOFT_ERP;
        s.soft_cfm = CONTACT_SOFT_CFM_PER_SECOND * step;
        if (surface.bounce > 0) {
            s.mode |= dContactBounce;
            s.bounce = surface.bounce;
            s.bounce_vel = BOUNCE_MIN_SPEED;
        }
        dJointID j = dJointCreateContact(world, group, &contacts[i]);
        dJointAttach(j, ba, bb);
    }
}

}  // namespace quorel
