// A capsule body.
#pragma once

#include <quorel/body.h>

namespace quorel {

// A capsule body: a cylinder closed by a half sphere on each end, drawn and
// collided as such. Its record is of type TYPE_CAPSULE: the radius in
// param[0], the length of the cylindrical part in param[1].
class QUOREL_API Capsule : public Body {
  public:
    // A capsule of radius `radius` whose cylindrical part is `length` long
    // (metres) along the body's own z axis (so its whole length is length +
    // 2 radius), centred on the origin, of total mass `mass` (kilograms). A
    // size or a mass that is not finite and positive is taken as 1 (ok() is
    // then false and error() names it).
    Capsule(World& world, double radius, double length, double mass);
};

}  // namespace quorel
