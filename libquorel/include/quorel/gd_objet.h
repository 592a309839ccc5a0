// Base of the simulated bodies of a universe.
#pragma once

#include <ode/ode.h>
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

  private:
    friend struct HandleAccess;  // how hinges find the state of their bodies

    // The state of the universe, which holds the body's own; the body's slot
    // there.
    std::shared_ptr<UniversState> state_;
    std::uint32_t slot_;
};
