// What a joint does to the bodies it joins: the force and torque of its
// constraint, its motor and stops, and the rows of its control.
#pragma once

#include <quorel/vec3.h>

namespace quorel {

// The force (newtons) and torque (newton metres) a joint applied to each
// of its bodies in the last step they were stepped in, in world
// coordinates, the torque about each body's centre of mass. The first body
// is the one given first when the joint was made; the second's are zero
// for a joint to the world (the world takes the opposite of the first's).
// They include what the joint's motor, stops, position target, friction,
// spring and cone did. All zero before the first step and once the world
// or a body is gone. A pendulum hanging still from a hinge reads, as its
// force, its weight upwards.
struct JointReaction {
    Vec3 force;         // on the first body, in newtons
    Vec3 torque;        // on the first body, in newton metres
    Vec3 secondForce;   // on the second body, in newtons
    Vec3 secondTorque;  // on the second body, in newton metres
};

}  // namespace quorel
