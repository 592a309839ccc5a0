// A fixed plane that bodies collide with.
#pragma once

#include <quorel/export.h>
#include <quorel/status.h>

#include <cstdint>
#include <memory>
#include <string>

struct element_s;  // <quorel/records.h>

namespace quorel {

class World;
class WorldState;

// A fixed, infinite plane: bodies collide with it, it never moves. Not
// copyable; destroying it removes it from its world.
class QUOREL_API Plane {
  public:
    // The fixed plane a*x + b*y + c*z = d (x, y, z in metres; d is the
    // plane's distance from the origin in metres when (a, b, c) has length
    // 1); bodies stay on the side its normal (a, b, c) points to. May be made
    // at any time from any thread. A plane whose coefficients are not
    // finite or whose normal is zero takes part in nothing and is not served
    // (ok() is false, error() says why). A vertical plane (c = 0) collides
    // but is not served: viewers draw a plane by solving its equation for z.
    Plane(World& world, double a, double b, double c, double d);

    // Removes the plane from its world.
    ~Plane();

    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;

    // Gives the plane a colour of its own instead of the ground colour.
    void setColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // The plane's element record: its coefficients as given. Safe while the
    // simulation runs: read under the world's lock.
    element_s record() const;

    // Whether the plane collides (false as well once the world is gone);
    // error() says why not when its coefficients were not usable.
    bool ok() const;
    const std::string& error() const;

    // Whether the plane is sent to viewers.
    bool served() const;

    // Friction and bounce of the plane's surface, as Body::setFriction()
    // and Body::setBounce() set a body's; the bodies it touches combine
    // theirs with these. Every body is woken, so that those resting on the
    // plane feel the change. Fail, as there, for bad values; do nothing for
    // a plane that does not collide.
    Status setFriction(double friction);
    double friction() const;
    Status setBounce(double bounce);
    double bounce() const;

  private:
    // Calls change(surface) on the plane's surface under the world's
    // lock and wakes every body; does nothing for a plane that does not
    // collide.
    template <typename Change>
    void changeSurface(Change&& change);

    // The state of the world, which holds the plane's own; the plane's
    // slot there.
    std::shared_ptr<WorldState> state_;
    std::uint32_t slot_;
    std::string error_;  // why the plane takes part in nothing
};

}  // namespace quorel
