// How two colliding geometries touch: contact joints with friction, a little
// softness, and a bounce when either surface has one.
#pragma once

#include <ode/ode.h>
#include <quorel/surface.h>

#include <memory>

namespace quorel {

// Most contact points kept between two geometries in one step.
constexpr int MAX_CONTACTS_PER_PAIR = 8;

// What a geometry's surface does in a contact. A geometry whose ODE data
// (dGeomSetData) points to a Surface has that one; any other has the
// default, so that a scene that sets none costs nothing more.
struct Surface {
    double friction = DEFAULT_FRICTION;
    double bounce = DEFAULT_BOUNCE;
};

// The surface of geometry g.
const Surface& surfaceOf(dGeomID g);

// The surface held in `owned` for geometry g, made (as the default surface)
// and given to g as its data the first time.
Surface& surfaceFor(std::unique_ptr<Surface>& owned, dGeomID g);

// The surface of a contact between a and b: friction the geometric mean of
// theirs (zero when either is zero, infinite when both are), bounce the
// larger of theirs.
Surface combine(const Surface& a, const Surface& b);

// Adds to `group` the contact joints between geometries a and b for the next
// step of `world`, of `step` seconds. Adds none when neither has an awake body, or when their
// bodies are joined by a joint other than a contact.
void addContacts(dWorldID world, dJointGroupID group, double step, dGeomID a, dGeomID b);

}  // namespace quorel
