#include "sim/contacts.h"

namespace {

// Softness of contacts: error reduction and constraint force mixing.
constexpr double CONTACT_SOFT_ERP = 0.8;
constexpr double CONTACT_SOFT_CFM = 1e-4;

bool awake(dBodyID body) {
    return body && dBodyIsEnabled(body);
}

}  // namespace

void addContacts(dWorldID world, dJointGroupID group, dGeomID a, dGeomID b) {
    dBodyID ba = dGeomGetBody(a);
    dBodyID bb = dGeomGetBody(b);
    if (!awake(ba) && !awake(bb)) return;
    if (ba == bb) return;  // two shapes of one body
    if (ba && bb && dAreConnectedExcluding(ba, bb, dJointTypeContact)) return;
    dContact contacts[MAX_CONTACTS_PER_PAIR]{};
    const int n = dCollide(a, b, MAX_CONTACTS_PER_PAIR, &contacts[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
        dSurfaceParameters& s = contacts[i].surface;
        s.mode = dContactApprox1 | dContactSoftERP | dContactSoftCFM;
        s.mu = CONTACT_FRICTION;
        s.soft_erp = CONTACT_SOFT_ERP;
        s.soft_cfm = CONTACT_SOFT_CFM;
        dJointID j = dJointCreateContact(world, group, &contacts[i]);
        dJointAttach(j, ba, bb);
    }
}
