// Base of the simulated bodies of a world.
#pragma once

#include <quorel/export.h>
#include <quorel/shape.h>
#include <quorel/status.h>
#include <quorel/vec3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct element_s;  // <quorel/records.h>
struct dxBody;     // ODE's (ode/ode.h)
struct dxGeom;
struct dxSpace;
struct dMass;
typedef struct dxBody* dBodyID;
typedef struct dxGeom* dGeomID;
typedef struct dxSpace* dSpaceID;

namespace quorel {

class World;
class WorldState;
struct RecordShape;

// A rigid body of a world: what Box, Sphere and the others have in common.
// Made by a derived class, entered in its world at once and removed when
// destroyed; not copyable.
class QUOREL_API Body {
  public:
    // Removes the body from its world, with its geometry.
    virtual ~Body();

    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    // Whether the body was made as asked; when not, error() says which value
    // was replaced by what (a size or mass that is not finite and positive
    // is taken as 1, so the body still takes part).
    bool ok() const;
    const std::string& error() const;

    // The body's ODE body, valid once the constructor has returned. Raw ODE
    // calls on it are for before World::start() only (or between calls of
    // World::step(), where a sleeping body moved that way keeps its old
    // record until it wakes); otherwise use the methods below, which take the
    // world's lock. Null once the world is gone.
    dBodyID odeBody() const;

    // Gives the body a colour of its own instead of the palette's.
    void setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // Sets the body's mass, in kilograms, and its inertia tensor about its
    // centre in its own axes, in kg m2, and wakes it. Fails, changing
    // nothing, unless the mass is finite and positive and the tensor one a
    // rigid body can have (finite, positive definite). The centre itself
    // does not move: the body's position stays its centre of mass.
    Status setMass(double mass, const Inertia& inertia);

    // Moves the body's centre to (x, y, z), in metres, and wakes it. Its
    // rotation and velocities stay as they were: a body moved while it falls
    // goes on falling at the same speed. Fails, changing nothing, when not
    // finite.
    Status setPosition(double x, double y, double z);

    // The methods below, like those above, take the world's lock (none when
    // called from the world's step callback) and may be called at any time
    // from any thread. Once the world is gone, a body reads as its last
    // record (position and rotation) and at rest, and changing it does
    // nothing. Every change wakes a sleeping body. A setter fails, changing
    // nothing, on a value out of its range; its Status names the value.

    // Where the body's centre (its centre of mass) is, in metres.
    Vec3 position() const;

    // How the body is turned, as a unit quaternion (w, x, y, z) and as a
    // matrix.
    Quaternion rotation() const;
    Matrix3 rotationMatrix() const;

    // Turns the body about its centre to q, taken as q / |q|; the velocities
    // stay as they were. Fails when q is not finite or is zero.
    Status setRotation(const Quaternion& q);

    // Turns the body about its centre to m; the velocities stay as they
    // were. Fails unless m is a rotation: its rows of length 1 and at right
    // angles to each other within 1e-6, its determinant +1.
    Status setRotation(const Matrix3& m);

    // Velocity of the body's centre, in metres per second.
    Vec3 linearVelocity() const;
    // Sets it; fails when not finite.
    Status setLinearVelocity(double vx, double vy, double vz);

    // Angular velocity about the body's centre, in radians per second about
    // the world's axes (its direction is the axis, its length the rate).
    Vec3 angularVelocity() const;
    // Sets it; fails when not finite.
    Status setAngularVelocity(double wx, double wy, double wz);

    // Adds a force, in newtons, acting at the body's centre during the next
    // step only: forces added before a step add up, and are cleared once it
    // has run. To push for longer, add it again before each step, from the
    // step callback (World::onStep()). Fails when not finite.
    Status addForce(double fx, double fy, double fz);

    // Adds a force, in newtons, acting at the point (px, py, pz) in world
    // coordinates (metres) during the next step: the force at the centre and
    // the torque (p - centre) x f. Fails when not finite.
    Status addForceAt(double fx, double fy, double fz, double px, double py, double pz);

    // Adds a torque about the body's centre, in newton metres about the
    // world's axes, during the next step. Fails when not finite.
    Status addTorque(double tx, double ty, double tz);

    // The body's mass, in kilograms; 0 once the world is gone.
    double mass() const;

    // Sets the friction coefficient of the body's surface, of each of its
    // shapes for a CompoundBody (Coulomb's, no unit; DEFAULT_FRICTION until
    // set; infinity: it never slides). Where it touches another surface, the
    // two coefficients combine as their geometric mean (see
    // <quorel/surface.h>). Fails when negative or not a number.
    Status setFriction(double friction);
    double friction() const;

    // Sets the bounce of the body's surface (of each of its shapes): the
    // coefficient of restitution, from 0 (DEFAULT_BOUNCE: no bounce) to 1 (a
    // perfect bounce). Where it touches another surface, the larger bounce
    // of the two holds, for contacts faster than BOUNCE_MIN_SPEED. Fails
    // outside 0 to 1.
    Status setBounce(double bounce);
    double bounce() const;

    // Puts the body in collision group `group`: bodies of one group other
    // than 0 never collide with each other (the links of one robot), and
    // collide with every other body and the scenery. 0, the default: no
    // group, colliding with every body not joined to it.
    void setCollisionGroup(std::uint32_t group);
    std::uint32_t collisionGroup() const;

    // Whether the body may sleep (true by default; see SleepSettings); a
    // body that may not wakes at once, and so does its island, every step.
    void setSleepAllowed(bool allowed);
    bool sleepAllowed() const;

    // Whether the body sleeps now (the library put it to sleep, or ODE's
    // body is disabled); false once the world is gone.
    bool asleep() const;

    // The world the body lives in, or null once that world is gone.
    World* world() const;

    // The body's element record in its current state; once the world is
    // gone, the state it had then. Safe while the simulation runs: read under
    // the world's lock, so it is the state between two steps.
    element_s record() const;

    // Radius of a sphere around the body's centre that holds all of it.
    double boundingRadius() const;

    // The names of release 0.2, for one more release.
    [[deprecated("use setColor")]] void setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        setColor(r, g, b);
    }
    [[deprecated("use setMass")]] bool setMasse(double mass, const Inertia& inertia) {
        return setMass(mass, inertia).ok();
    }

  protected:
    // The ODE body odeBody() returns, as a variable that the world clears
    // when it goes (the seed's Boite::body refers to it).
    dBodyID& odeBodyHandle() { return body_; }

    // Remembers the world; the body itself is made by create().
    explicit Body(World& world);

    // Makes the ODE body with `mass` and the geometry that `makeGeom` builds
    // in the world's space, takes the next palette colour and enters the
    // body, described by `shape`, in the world, all under the world's
    // lock. Called once, by the derived constructor.
    void create(const RecordShape& shape, const dMass& mass,
                const std::function<dGeomID(dSpaceID)>& makeGeom);

    // Puts the geometry create() made at `position` and `rotation` (a unit
    // quaternion w, x, y, z) in the body's frame, for a body whose centre of
    // mass is not its shape's centre.
    void placeShape(const double position[3], const double rotation[4]);

    // Adds one more shape to the body: the geometry `makeGeom` builds, at
    // `position` and `rotation` in the body's frame, with a record of its
    // own described by `shape`, in the body's colour. The body's mass stays.
    void addShape(const RecordShape& shape, const std::function<dGeomID(dSpaceID)>& makeGeom,
                  const double position[3], const double rotation[4]);

  private:
    friend struct HandleAccess;  // how hinges find the state of their bodies

    // The state of the world, which holds the body's own; the body's slot
    // there.
    std::shared_ptr<WorldState> state_;
    std::uint32_t slot_;
    dBodyID body_ = nullptr;

  protected:
    // What went wrong making the body; empty when nothing did.
    std::string error_;
};

}  // namespace quorel
