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
// their bounces (not their product, nor their mean): a ball of bounce e
// dropped on the default ground (bounce 0) bounces with e. It rises to e * e
// times the height it fell from, whatever its mass and the step: the
// rebound speed makes up for how deep the ball had sunk into the ground when
// the contact was found and for the step's integration (within 1e-5 for a
// ball dropped from 1 m at 0.01 s; 0.1 kg, 1 kg and 10 kg alike).
constexpr double DEFAULT_BOUNCE = 0;

// Bodies meeting at a speed below this (metres per second, along the
// contact's normal) do not bounce, whatever their bounce: this keeps resting
// bodies from bouncing for ever on tiny rebounds.
constexpr double BOUNCE_MIN_SPEED = 0.05;

}  // namespace quorel
