// A sphere body.
#pragma once

#include <quorel/body.h>

namespace quorel {

// A sphere body, drawn and collided as a sphere.
class QUOREL_API Sphere : public Body {
  public:
    // A sphere of radius `radius` (metres) and total mass `mass` (kilograms),
    // centred on the world's origin until moved (setPosition()), at rest. A
    // radius or a mass that is not finite and positive is taken as 1 (ok()
    // is then false and error() names it). May be made at any time from any
    // thread, as a Box.
    Sphere(World& world, double radius, double mass);
};

}  // namespace quorel
