// A box body.
#pragma once

#include <quorel/body.h>

namespace quorel {

// A rectangular box body, drawn and collided as a box.
class QUOREL_API Box : public Body {
  public:
    // A box of full edges lx, ly, lz (metres) along the body's own axes and
    // of total mass `mass` (kilograms), centred on the world's origin until
    // moved (setPosition()), at rest. An edge or a mass that is not finite
    // and positive is taken as 1 (ok() is then false and error() names it).
    // May be made at any time from any thread, also while the simulation
    // runs (under the world's lock); made after the world is gone, it takes
    // part in nothing.
    Box(World& world, double lx, double ly, double lz, double mass);
};

}  // namespace quorel
