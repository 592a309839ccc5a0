// Base of the simulated bodies of a universe.
#pragma once

#include <ode/ode.h>
#include <quorel/forme.h>
#include <quorel/records.h>
#include <quorel/vec3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class Univers;
class UniversState;

// A rigid body of a universe: what Boite and Sphere have in common. Made
// by a derived class, entered in its universe at once and removed when
// destroyed; not copyable.
class GD_Objet {
  public:
    // The body's ODE body, valid once the constructor has returned. Raw ODE
    // calls on it are for before Univers::start() only (or between calls of
    // Univers::advance(), where a sleeping body moved that way keeps its old
    // record until it wakes); otherwise use the methods below, which take the
    // universe's lock. Null once the universe is gone.
    dBodyID body = nullptr;

    // Removes the body from its universe, with its geometry.
    virtual ~GD_Objet();

    GD_Objet(const GD_Objet&) = delete;
    GD_Objet& operator=(const GD_Objet&) = delete;

    // Gives the body a colour of its own instead of the palette's.
    void setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // Sets the body's mass, in kilograms, and its inertia tensor about its
    // centre in its own axes, in kg m2, and wakes it. Returns false,
    // changing nothing (traced at level 1), unless the mass is finite and
    // positive and the tensor one a rigid body can have (finite, positive
    // definite). The centre itself does not move: the body's position stays
    // its centre of mass.
    bool setMasse(double masse, const Inertie& inertie);

    // Moves the body's centre to (x, y, z), in metres, and wakes it. Its
    // rotation and velocities stay as they were: a body moved while it falls
    // goes on falling at the same speed. Ignored when not finite.
    void setPosition(double x, double y, double z);

    // The methods below, like those above, take the universe's lock (none
    // when called from the universe's step callback) and may be called at
    // any time from any thread. Once the universe is gone, a body reads as
    // its last record (position and rotation) and at rest, and changing it
    // does nothing. Every change wakes a sleeping body.

    // Where the body's centre (its centre of mass) is, in metres.
    Vec3 position() const;

    // How the body is turned, as a unit quaternion and as a matrix.
    Quaternion rotation() const;
    Matrix3 rotationMatrix() const;

    // Turns the body about its centre to q, taken as q / |q|; the velocities
    // stay as they were. Ignored (traced at level 1) when q is not finite or
    // is zero.
    void setRotation(const Quaternion& q);

    // Turns the body about its centre to m; the velocities stay as they
    // were. Ignored (traced at level 1) unless m is a rotation: its rows of
    // length 1 and at right angles to each other within 1e-6, its
    // determinant +1.
    void setRotation(const Matrix3& m);

    // Velocity of the body's centre, in metres per second.
    Vec3 linearVelocity() const;
    // Sets it; ignored when not finite.
    void setLinearVelocity(double vx, double vy, double vz);

    // Angular velocity about the body's centre, in radians per second about
    // the world's axes (its direction is the axis, its length the rate).
    Vec3 angularVelocity() const;
    // Sets it; ignored when not finite.
    void setAngularVelocity(double wx, double wy, double wz);

    // Adds a force, in newtons, acting at the body's centre during the next
    // step only: forces added before a step add up, and are cleared once it
    // has run. To push for longer, add it again before each step, from the
    // step callback (Univers::setStepCallback()). Ignored when not finite.
    void addForce(double fx, double fy, double fz);

    // Adds a force, in newtons, acting at the point (px, py, pz) in world
    // coordinates (metres) during the next step: the force at the centre and
    // the torque (p - centre) x f. Ignored when not finite.
    void addForceAt(double fx, double fy, double fz, double px, double py, double pz);

    // Adds a torque about the body's centre, in newton metres about the
    // world's axes, during the next step. Ignored when not finite.
    void addTorque(double tx, double ty, double tz);

    // The body's mass, in kilograms; 0 once the universe is gone.
    double mass() const;

    // Sets the friction coefficient of the body's surface, of each of its
    // shapes for a Corps (Coulomb's, no unit; DEFAULT_FRICTION until set;
    // infinity: it never slides). Where it touches another surface, the two
    // coefficients combine as their geometric mean (see <quorel/surface.h>).
    // Ignored (traced at level 1) when negative or not a number.
    void setFriction(double friction);
    double friction() const;

    // Sets the bounce of the body's surface (of each of its shapes): the
    // coefficient of restitution, from 0 (DEFAULT_BOUNCE: no bounce) to 1 (a
    // perfect bounce). Where it touches another surface, the larger bounce
    // of the two holds, for contacts faster than BOUNCE_MIN_SPEED. Ignored
    // (traced at level 1) outside 0 to 1.
    void setBounce(double bounce);
    double bounce() const;

    // The universe the body lives in, or null once that universe is gone.
    Univers* univers() const;

    // The body's element record in its current state; once the universe is
    // gone, the state it had then. Safe while the simulation runs: read under
    // the universe's lock, so it is the state between two steps.
    element_s record() const;

    // Radius of a sphere around the body's centre that holds all of it.
    double boundingRadius() const;

  protected:
    // What a record says of the body's shape.
    struct Shape {
        std::uint8_t type = 0;                 // the record's type code (TYPE_BOITE, ...)
        double param[6] = {0, 0, 0, 0, 0, 0};  // the record's param entries
        double radius = 0;                     // radius of the bounding sphere
    };

    // Remembers the universe; the body itself is made by create().
    explicit GD_Objet(Univers& univers);

    // Makes the ODE body with `mass` and the geometry that `makeGeom` builds
    // in the universe's space, takes the next palette colour and enters the
    // body, described by `shape`, in the universe, all under the universe's
    // lock. Called once, by the derived constructor.
    void create(const Shape& shape, const dMass& mass, const std::function<dGeomID(dSpaceID)>& makeGeom);

    // Puts the geometry create() made at `position` and `rotation` (a unit
    // quaternion w, x, y, z) in the body's frame, for a body whose centre of
    // mass is not its shape's centre.
    void placeShape(const double position[3], const double rotation[4]);

    // Adds one more shape to the body: the geometry `makeGeom` builds, at
    // `position` and `rotation` in the body's frame, with a record of its
    // own described by `shape`, in the body's colour. The body's mass stays.
    void addShape(const Shape& shape, const std::function<dGeomID(dSpaceID)>& makeGeom,
                  const double position[3], const double rotation[4]);

  private:
    friend struct HandleAccess;  // how hinges find the state of their bodies

    // The state of the universe, which holds the body's own; the body's slot
    // there.
    std::shared_ptr<UniversState> state_;
    std::uint32_t slot_;
};
