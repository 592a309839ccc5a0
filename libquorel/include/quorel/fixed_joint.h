// A fixed joint: two bodies held together, or a body held in the world.
#pragma once

#include <quorel/export.h>
#include <quorel/joint_reaction.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quorel {

class World;
class WorldState;
class Body;

// Holds a body to another as they are when it is made, or in place in the
// world: neither moves relative to the other, and two bodies held together
// no longer collide with each other. It is not drawn (it has no record). Not
// copyable; destroying it lets the bodies move apart.
class QUOREL_API FixedJoint {
  public:
    // Holds b fixed to a. Two bodies that are the same, or not both of
    // `univers`, make no joint (ok() is then false).
    FixedJoint(World& world, Body& a, Body& b);

    // Holds `body` fixed in the world, where it is now.
    FixedJoint(World& world, Body& body);

    // Removes the joint; the bodies it held are woken.
    ~FixedJoint();

    FixedJoint(const FixedJoint&) = delete;
    FixedJoint& operator=(const FixedJoint&) = delete;

    // Whether a joint was made (false as well once the world is gone);
    // error() says why none was.
    bool ok() const;
    const std::string& error() const;

    // The name of release 0.2, for one more release.
    [[deprecated("use ok")]] bool valid() const { return ok(); }

    // The force and torque the joint applied to its bodies in the last step
    // (see JointReaction). Read under the world's lock.
    JointReaction reaction() const;

  private:
    // The state of the world, null when no joint could be made; the
    // joint's slot there.
    std::shared_ptr<WorldState> state_;
    std::uint32_t slot_;
    std::string error_;  // why no joint was made
};

}  // namespace quorel
