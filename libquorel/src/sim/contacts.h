// How two colliding geometries touch: contact joints with friction, a little
// softness, and a bounce when either surface has one.
#pragma once

#include <ode/ode.h>
#include <quorel/surface.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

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

// One contact joint made for a step: its bodies (b null against a fixed
// shape or a plane), what ODE's collision said of it, and the joint.
struct MadeContact {
    dBodyID a;
    dBodyID b;
    dContactGeom geom;
    dJointID joint;
    // Filled once the step has run: the force on a, when ODE measured it.
    double force[3];
    bool hasForce;
};

// Adds to `group` the contact joints between geometries a and b for the next
// step of `world`, of `step` seconds, and appends each to `made`. Adds none
// when neither has an awake body, or when their bodies are joined by a joint
// other than a contact.
//
// A contact's softness is in proportion to the step and to the inverse of
// the mass it acts on (the two bodies' masses in series), so that it gives
// up the same share of an impulse at every step and for every mass. A
// bouncing contact (bounce above 0, meeting faster than BOUNCE_MIN_SPEED)
// is nearly hard in its step, and its rebound speed is chosen so that a
// body falling under gravity rises to bounce squared times the height it
// fell from, whatever the step: the body is found already sunk into the
// surface, and the step's own integration gains and loses height in
// proportion to speed times step, all of which the rebound speed makes up
// for (where gravity does not press the bodies together, it is simply the
// bounce times the speed they met at).
//
// A pair where either geometry is a convex hull (a moving mesh) keeps its
// contacts across steps in `kept` (when given): ODE's convex colliders give
// a hull resting on a box, a plane or a triangle mesh one or two points,
// which change from step to step, so that it rocks and sinks. The points
// found before are kept, each with its point on b's surface as first found,
// while they stay within KEPT_CONTACT_GAP of touching, have slid less than
// KEPT_CONTACT_SLIDE and are no nearer than KEPT_CONTACT_SPACING to a new
// one; those that penetrate are added to the new ones, making the manifold
// of a resting face.
struct KeptContact {
    double onA[3];     // the point, in a's body frame (world when fixed)
    double onB[3];     // the point on b's surface, in b's body frame (world when fixed)
    double normal[3];  // in b's body frame (world when fixed), pushing a out of b
};
struct KeptContacts {
    std::uint64_t generation = 0;  // the step being collided; entries of earlier ones are old
    std::map<std::pair<dGeomID, dGeomID>, std::pair<std::uint64_t, std::vector<KeptContact>>> pairs;
    // Starts a step's collisions: forgets the pairs not met in the last.
    void nextStep();
};
constexpr double KEPT_CONTACT_GAP = 0.002;     // metres
constexpr double KEPT_CONTACT_SLIDE = 0.005;   // metres
constexpr double KEPT_CONTACT_SPACING = 0.01;  // metres
void addContacts(dWorldID world, dJointGroupID group, double step, dGeomID a, dGeomID b,
                 std::vector<MadeContact>& made, KeptContacts* kept = nullptr);

}  // namespace quorel
