// A body made of several shapes.
#pragma once

#include <quorel/forme.h>
#include <quorel/gd_objet.h>

#include <vector>

// A rigid body made of one or more shapes (boxes, spheres, cylinders,
// capsules), each at a pose of its own in the body's frame, with a mass and
// an inertia given rather than computed. Each shape collides and is served
// as an element of its own, at its pose in the world, in the body's colour;
// the shapes of one body never collide with each other. The body's position
// (GD_Objet::position(), setPosition()) is its centre of mass, the origin of
// its frame.
class Corps : public GD_Objet {
  public:
    // A body of the shapes `formes` (checked as forme.h says; none: one box
    // of edge 1, traced at level 1), of total mass masse (kilograms) and
    // inertia `inertie` about its centre in its own axes. A mass or an
    // inertia that is not a rigid body's (see GD_Objet::setMasse()) is
    // replaced by a solid sphere's of mass masse (or 1) whose radius holds
    // every shape (traced at level 1). Its records come in the order of
    // `formes`, one after the other among the universe's bodies.
    Corps(Univers& univers, const std::vector<Forme>& formes, double masse, const Inertie& inertie);

    // Number of shapes, that is of the body's records.
    std::size_t formes() const { return count_; }

  private:
    std::size_t count_ = 0;
};
