// A body made of several shapes.
#pragma once

#include <quorel/body.h>
#include <quorel/shape.h>

#include <cstddef>
#include <vector>

namespace quorel {

// A rigid body made of one or more shapes (boxes, spheres, cylinders,
// capsules), each at a pose of its own in the body's frame, with a mass and
// an inertia given rather than computed. Each shape collides and is served
// as an element of its own, at its pose in the world, in the body's colour;
// the shapes of one body never collide with each other. The body's position
// (Body::position(), setPosition()) is its centre of mass, the origin of
// its frame.
class QUOREL_API CompoundBody : public Body {
  public:
    // A body of the shapes `shapes` (checked as shape.h says; none: one box
    // of edge 1), of total mass `mass` (kilograms) and inertia `inertia`
    // about its centre in its own axes. A mass or an inertia that is not a
    // rigid body's (see Body::setMass()) is replaced by a solid sphere's of
    // mass `mass` (or 1) whose radius holds every shape. What was replaced
    // makes ok() false, and error() names it. Its records come in the order
    // of `shapes`, one after the other among the world's bodies.
    CompoundBody(World& world, const std::vector<Shape>& shapes, double mass, const Inertia& inertia);

    // A body that collides with the shapes `shapes` and is drawn from the
    // shapes `visuals` (which collide with nothing): its records are those
    // of `visuals`, in their order, each in its own colour or else the
    // body's; `shapes` have none. Without visuals, as the constructor
    // above; without shapes, a body that collides with nothing (a sensor's
    // frame, a cover), drawn from its visuals. Mass and inertia as above.
    CompoundBody(World& world, const std::vector<Shape>& shapes, const std::vector<VisualShape>& visuals,
                 double mass, const Inertia& inertia);

    // Number of records: of its visual shapes when it has some, else of its
    // shapes.
    std::size_t shapeCount() const { return count_; }

  private:
    std::size_t count_ = 0;
};

}  // namespace quorel
