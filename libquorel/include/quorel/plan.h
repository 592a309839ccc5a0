// A fixed plane that bodies collide with.
#pragma once

#include <ode/ode.h>
#include <quorel/records.h>

#include <cstdint>
#include <memory>

class Univers;
class UniversState;

// A fixed, infinite plane: bodies collide with it, it never moves. Not
// copyable; destroying it removes it from its universe.
class Plan {
  public:
    // The fixed plane a*x + b*y + c*z = d (x, y, z in metres; d is the
    // plane's distance from the origin in metres when (a, b, c) has length
    // 1); bodies stay on the side its normal (a, b, c) points to. May be made
    // at any time from any thread. A plane whose coefficients are not
    // finite or whose normal is zero takes part in nothing and is not served
    // (traced at level 1). A vertical plane (c = 0) collides but is not
    // served either: viewers draw a plane by solving its equation for z.
    Plan(Univers& univers, float a, float b, float c, float d);

    // Removes the plane from its universe.
    ~Plan();

    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    // Gives the plane a colour of its own instead of the ground colour.
    void setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // The plane's element record: its coefficients as given. Safe while the
    // simulation runs: read under the universe's lock.
    element_s record() const;

    // Whether the plane collides (false as well once the universe is gone).
    bool valid() const;

    // Whether the plane is sent to viewers.
    bool served() const;

    // Friction and bounce of the plane's surface, as GD_Objet::setFriction()
    // and GD_Objet::setBounce() set a body's; the bodies it touches combine
    // theirs with these. Every body is woken, so that those resting on the
    // plane feel the change. Ignored as there for bad values, and for a
    // plane that does not collide.
    void setFriction(double friction);
    double friction() const;
    void setBounce(double bounce);
    double bounce() const;

  private:
    // Calls change(surface) on the plane's surface under the universe's
    // lock and wakes every body; does nothing for a plane that does not
    // collide.
    template <typename Change>
    void changeSurface(Change&& change);

    // The state of the universe, which holds the plane's own; the plane's
    // slot there.
    std::shared_ptr<UniversState> state_;
    std::uint32_t slot_;
};
