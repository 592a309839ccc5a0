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
constexpr double CONTACT_SOFT_CFM_PER_SECOND = 1e-2;  // times the step, over the mass in kg
// The share a bouncing contact gives up, in its step.
constexpr double BOUNCE_SOFT_CFM_PER_SECOND = 1e-5;

// The mass a contact between a and b acts on, in kilograms: their masses in
// series; a fixed side counts as infinite.
double contactMass(dBodyID a, dBodyID b) {
    double inverse = 0;
    for (dBodyID body : {a, b})
        if (body) {
            dMass m;
            dBodyGetMass(body, &m);
            if (m.mass > 0) inverse += 1 / m.mass;
        }
    return inverse > 0 ? 1 / inverse : 1;
}

// The velocity of body's point p (zero for no body).
void pointVelocity(dBodyID body, const dReal* p, double out[3]) {
    out[0] = out[1] = out[2] = 0;
    if (!body) return;
    dVector3 v;
    dBodyGetPointVel(body, p[0], p[1], p[2], v);
    for (int k = 0; k < 3; ++k) out[k] = v[k];
}

// The acceleration gravity gives body (zero for no body, or one that
// ignores gravity).
void gravityOf(dBodyID body, const dVector3 g, double out[3]) {
    const bool pulled = body && dBodyGetGravityMode(body);
    for (int k = 0; k < 3; ++k) out[k] = pulled ? g[k] : 0;
}

// The bounce ODE is given for a contact `c` of bounce e between a and b:
// the rebound speed wanted over the speed the bodies meet at, or 0 when
// they meet slower than BOUNCE_MIN_SPEED. See addContacts().
double reboundFactor(dWorldID world, double step, double e, dBodyID a, dBodyID b, const dContactGeom& c) {
    double va[3], vb[3];
    pointVelocity(a, c.pos, va);
    pointVelocity(b, c.pos, vb);
    double meeting = 0;  // speed along the normal at which they close in
    for (int k = 0; k < 3; ++k) meeting -= (va[k] - vb[k]) * c.normal[k];
    if (!(meeting > BOUNCE_MIN_SPEED)) return 0;
    dVector3 g;
    dWorldGetGravity(world, g);
    double ga[3], gb[3];
    gravityOf(a, g, ga);
    gravityOf(b, g, gb);
    double pressing = 0;  // acceleration pressing them together, m/s2
    for (int k = 0; k < 3; ++k) pressing -= (ga[k] - gb[k]) * c.normal[k];
    if (!(pressing > 0)) return e;
    // Semi-implicit Euler, as ODE integrates: a body falling from rest at
    // height H has, at height y, speed v with H = y + v^2 / 2g + v h / 2;
    // rising from y at speed u it reaches y + u^2 / 2g + u h / 2.
    const double depth = std::max<double>(c.depth, 0);
    const double fell = -depth + meeting * meeting / (2 * pressing) + meeting * step / 2;
    const double rise = e * e * std::max(fell, 0.0) + depth;
    const double half = pressing * step / 2;
    const double speed = -half + std::sqrt(half * half + 2 * pressing * rise);
    return speed / meeting;
}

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

void KeptContacts::nextStep() {
    ++generation;
    for (auto it = pairs.begin(); it != pairs.end();)
        it = it->second.first + 1 < generation ? pairs.erase(it) : std::next(it);
}

namespace {

// A point or a direction of a body's frame in the world's (the world's own
// when there is no body), and back.
void toWorld(dBodyID body, const double in[3], double out[3], bool point) {
    if (!body) {
        for (int k = 0; k < 3; ++k) out[k] = in[k];
        return;
    }
    dVector3 r;
    if (point)
        dBodyGetRelPointPos(body, in[0], in[1], in[2], r);
    else
        dBodyVectorToWorld(body, in[0], in[1], in[2], r);
    for (int k = 0; k < 3; ++k) out[k] = r[k];
}

void fromWorld(dBodyID body, const double in[3], double out[3], bool point) {
    if (!body) {
        for (int k = 0; k < 3; ++k) out[k] = in[k];
        return;
    }
    dVector3 r;
    if (point)
        dBodyGetPosRelPoint(body, in[0], in[1], in[2], r);
    else
        dBodyVectorFromWorld(body, in[0], in[1], in[2], r);
    for (int k = 0; k < 3; ++k) out[k] = r[k];
}

// Adds to the step's n contacts those kept for the pair from the step
// before that still hold, and keeps the result for the next step.
int withKeptContacts(KeptContacts& kept, dGeomID a, dGeomID b, dBodyID ba, dBodyID bb, dContact* contacts,
                     int n) {
    auto& entry = kept.pairs[{a, b}];
    const bool fresh = entry.first + 1 == kept.generation;
    std::vector<KeptContact> old = fresh ? std::move(entry.second) : std::vector<KeptContact>();
    entry.first = kept.generation;
    entry.second.clear();
    // The new points first, as ODE found them.
    for (int i = 0; i < n; ++i) {
        const dContactGeom& g = contacts[i].geom;
        KeptContact c;
        double pb[3], normal[3];
        for (int k = 0; k < 3; ++k) {
            normal[k] = g.normal[k];
            pb[k] = g.pos[k] + g.normal[k] * g.depth;
        }
        const double pa[3] = {g.pos[0], g.pos[1], g.pos[2]};
        fromWorld(ba, pa, c.onA, true);
        fromWorld(bb, pb, c.onB, true);
        fromWorld(bb, normal, c.normal, false);
        entry.second.push_back(c);
    }
    const int found = n;
    // Then the old ones that still touch, each kept as first found (its
    // point on b's surface stays where it was), used while it penetrates.
    for (const KeptContact& c : old) {
        if (static_cast<int>(entry.second.size()) >= MAX_CONTACTS_PER_PAIR) break;
        double pa[3], pb[3], normal[3];
        toWorld(ba, c.onA, pa, true);
        toWorld(bb, c.onB, pb, true);
        toWorld(bb, c.normal, normal, false);
        double d[3], depth = 0;
        for (int k = 0; k < 3; ++k) d[k] = pb[k] - pa[k];
        for (int k = 0; k < 3; ++k) depth += d[k] * normal[k];
        double slide = 0;
        for (int k = 0; k < 3; ++k) slide += (d[k] - depth * normal[k]) * (d[k] - depth * normal[k]);
        if (depth < -KEPT_CONTACT_GAP || slide > KEPT_CONTACT_SLIDE * KEPT_CONTACT_SLIDE) continue;
        bool near = false;
        for (int i = 0; i < found && !near; ++i) {
            double e = 0;
            for (int k = 0; k < 3; ++k)
                e += (contacts[i].geom.pos[k] - pa[k]) * (contacts[i].geom.pos[k] - pa[k]);
            near = e < KEPT_CONTACT_SPACING * KEPT_CONTACT_SPACING;
        }
        if (near) continue;
        entry.second.push_back(c);
        if (depth <= 0 || n >= MAX_CONTACTS_PER_PAIR) continue;
        dContactGeom& g = contacts[n++].geom;
        g = dContactGeom{};
        for (int k = 0; k < 3; ++k) {
            g.pos[k] = pa[k];
            g.normal[k] = normal[k];
        }
        g.depth = depth;
        g.g1 = a;
        g.g2 = b;
        g.side1 = g.side2 = -1;
    }
    return n;
}

}  // namespace

void addContacts(dWorldID world, dJointGroupID group, double step, dGeomID a, dGeomID b,
                 std::vector<MadeContact>& made, KeptContacts* kept) {
    dBodyID ba = dGeomGetBody(a);
    dBodyID bb = dGeomGetBody(b);
    if (!awake(ba) && !awake(bb)) return;
    if (ba == bb) return;  // two shapes of one body
    if (ba && bb && dAreConnectedExcluding(ba, bb, dJointTypeContact)) return;
    dContact contacts[MAX_CONTACTS_PER_PAIR]{};
    int n = dCollide(a, b, MAX_CONTACTS_PER_PAIR, &contacts[0].geom, sizeof(dContact));
    if (kept && (dGeomGetClass(a) == dConvexClass || dGeomGetClass(b) == dConvexClass))
        n = withKeptContacts(*kept, a, b, ba, bb, contacts, n);
    if (n == 0) return;
    const Surface surface = combine(surfaceOf(a), surfaceOf(b));
    const double mass = contactMass(ba, bb);
    for (int i = 0; i < n; ++i) {
        dSurfaceParameters& s = contacts[i].surface;
        s.mode = dContactApprox1 | dContactSoftERP | dContactSoftCFM;
        s.mu = std::isinf(surface.friction) ? dInfinity : surface.friction;
        s.soft_erp = CONTACT_SOFT_ERP;
        s.soft_cfm = CONTACT_SOFT_CFM_PER_SECOND * step / mass;
        if (surface.bounce > 0) {
            const double factor = reboundFactor(world, step, surface.bounce, ba, bb, contacts[i].geom);
            if (factor > 0) {
                s.mode |= dContactBounce;
                s.bounce = factor;
                s.bounce_vel = 0;
                s.soft_cfm = BOUNCE_SOFT_CFM_PER_SECOND * step / mass;
            }
        }
        dJointID j = dJointCreateContact(world, group, &contacts[i]);
        dJointAttach(j, ba, bb);
        made.push_back(MadeContact{ba, bb, contacts[i].geom, j, {0, 0, 0}, false});
    }
}

}  // namespace quorel
