// What the queries of a world return: the contacts of its last step and the
// first hit of a ray.
#pragma once

#include <quorel/vec3.h>

namespace quorel {

class Body;

// One contact point the solver used in the last step. Bodies asleep on both
// sides of a contact make none: a scene at rest lists no contacts.
struct Contact {
    // The bodies touching; b is null where a touches a fixed shape or a
    // plane. Valid while those bodies live.
    Body* a = nullptr;
    Body* b = nullptr;
    // The point, in metres in world coordinates.
    Vec3 position;
    // The unit normal, pointing from b towards a: a is pushed along it.
    Vec3 normal;
    // How deep the shapes overlapped, in metres, before the step.
    double depth = 0;
    // The force the contact put on a during the step, in newtons (b had the
    // opposite one), when hasForce is true: ODE measures it for every
    // contact it solved once asked to (World::setContactForces()).
    Vec3 force;
    bool hasForce = false;
};

// The first thing a ray meets (World::castRay()).
struct RayHit {
    // Whether the ray met anything within its length; the rest holds only
    // when it did.
    bool hit = false;
    // The body met, or null for a fixed shape or a plane.
    Body* body = nullptr;
    // Where, in metres in world coordinates.
    Vec3 position;
    // The surface's unit normal there, facing the ray's origin.
    Vec3 normal;
    // From the origin to the hit, in metres.
    double distance = 0;
};

}  // namespace quorel
