// A cylinder body.
#pragma once

#include <quorel/body.h>

namespace quorel {

// A solid cylinder body, drawn and collided as a cylinder. Its record is of
// type TYPE_CYLINDRE: the radius in param[0], the length in param[1].
class QUOREL_API Cylinder : public Body {
  public:
    // A cylinder of radius `radius` and length `length` (metres) along the
    // body's own z axis, centred on the origin, of total mass `mass`
    // (kilograms). A size or a mass that is not finite and positive is taken
    // as 1 (ok() is then false and error() names it).
    Cylinder(World& world, double radius, double length, double mass);
};

}  // namespace quorel
