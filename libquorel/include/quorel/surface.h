// How surfaces touch: the defaults of friction and bounce, and how the
// surfaces of two touching objects combine.
#pragma once

namespace quorel {

// Friction coefficient (Coulomb's, no unit) of a body or plane that was not
// given one. Two surfaces in contact combine their coefficients by their
// geometric mean, sqrt(f1 * f2): two default surfaces give 0.8, a surface
// of friction 0 slides on anything.
constexpr double DEFAULT_FRICTION = 0.8;

// Bounce (coefficient of restitution, 0 to 1) of a body or plane that was
// not given one: 0, no bounce. Two surfaces in contact take the larger of
// their bounces: a ball of bounce e dropped on the default ground leaves it
// at e times the speed it hit it with, and rises to about e * e times the
// height it fell from (a little less: it rebounds from as deep as it sank
// into the ground in the step it hit it, up to its speed times the step).
constexpr double DEFAULT_BOUNCE = 0;

// Bodies meeting at a speed below this (metres per second, along the
// contact's normal) do not bounce, whatever their bounce: this keeps resting
// bodies from bouncing for ever on tiny rebounds.
constexpr double BOUNCE_MIN_SPEED = 0.05;

}  // namespace quorel
