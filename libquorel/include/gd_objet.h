// Base of the simulated bodies of a universe.
#pragma once

#include <ode/ode.h>

#include <cstdint>
#include <functional>

#include "records.h"

class Univers;

class GD_Objet {
  public:
    // The body's ODE body, valid once the constructor has returned. Raw ODE
    // calls on it are for before Univers::start() only (or between calls of
    // Univers::advance(), where a sleeping body moved that way keeps its old
    // record until it wakes); otherwise use the methods below, which take the
    // universe's lock.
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
    Univers* univers() const { return univers_; }

    // The body's element record in its current state.
    element_s record() const;

    // Radius of a sphere around the body's centre that holds all of it.
    virtual double boundingRadius() const = 0;

  protected:
    // Remembers the universe; the body itself is made by create().
    explicit GD_Objet(Univers& univers);

    // Makes the ODE body with `mass` and the geometry that `makeGeom` builds
    // in the universe's space, takes the next palette colour and enters the
    // body in the universe, all under the universe's lock. Called once, at
    // the end of the derived constructor, when describe() can answer.
    void create(const dMass& mass, const std::function<dGeomID(dSpaceID)>& makeGeom);

    // Writes the type and the param entries of the record. Called once, by
    // create(): the simulation thread never calls a virtual function of a
    // body, so a body may be destroyed while the simulation runs.
    virtual void describe(element_s& e) const = 0;

  private:
    friend class Univers;
    friend class SnapshotBuilder;

    Univers* univers_ = nullptr;
    dGeomID geom_ = nullptr;
    std::uint8_t couleur_[3] = {0, 0, 0};
    // Type and params as describe() gave them, and boundingRadius(), taken by
    // create().
    element_s shape_{};
    double radius_ = 0.0;
    std::size_t index_ = 0;
    bool dirty_ = true;
    bool encodedAwake_ = true;
};
