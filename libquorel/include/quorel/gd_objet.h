// Base of the simulated bodies of a universe.
#pragma once

#include <ode/ode.h>
#include <quorel/forme.h>
#include <quorel/records.h>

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

    // Moves the body's centre to (x, y, z) and wakes it.
    void setPosition(double x, double y, double z);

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
