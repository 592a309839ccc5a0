// What drives and resists a moving joint along one of its axes: limits of
// effort and speed, friction, damping, a spring, and one drive (a motor or
// a position target).
#pragma once

#include <limits>

namespace quorel {

// The settings of one axis of a moving joint (a hinge's angle, a slider's
// travel, either angle of a universal or revolute2 joint). Angles are in
// radians, travel in metres; forces are newton metres about an angular axis
// and newtons along a linear one.
//
// How they share ODE's one motor row per axis: the joint's own motor row
// carries the drive, which is the motor or the position target, never both
// (setting both is refused). The effort limit caps that drive: a motor
// pushes with at most min(motorForce, effortLimit), a position target with
// at most effortLimit. The velocity limit clamps, at every step, the speed
// the drive aims at: a motor's motorSpeed, and the speed a position target
// asks for that step. Friction adds: it is a row of its own (an angular or
// linear motor joint made beside the joint, aiming at speed zero with at
// most `friction`), so it resists whatever the drive does. Damping and the
// spring add as well, in a third row that acts as a spring and damper
// solved implicitly (stable at any stiffness and step). The stops are
// ODE's, and bounce and soften as stopBounce, stopErp and stopCfm say.
//
// The position target is a PD servo as robot controllers have one: it
// pushes with kp * (target - position) - kd * rate, solved implicitly at
// the end of the step (so large gains stay stable), capped by effortLimit.
//
// Gains, forces and friction above 1e15, and positions or speeds beyond
// 1e9 in size, are refused, as are values that are not numbers.
struct JointControl {
    // No limit: a cap that never acts.
    static constexpr double NONE = std::numeric_limits<double>::infinity();

    double effortLimit = NONE;    // cap of the drive's force; > 0
    double velocityLimit = NONE;  // cap of the drive's aimed speed; > 0
    double friction = 0;          // Coulomb friction's largest force; >= 0
    double damping = 0;           // force per unit of rate; >= 0
    double stiffness = 0;         // spring's force per unit from its rest; >= 0
    double springReference = 0;   // the spring's rest position

    double motorSpeed = 0;  // the motor's target rate
    double motorForce = 0;  // the motor's largest force; 0: no motor

    bool positionTargeted = false;  // whether the position target drives
    double positionTarget = 0;      // the position the servo drives to
    double kp = 0;                  // force per unit of position error; >= 0
    double kd = 0;                  // force per unit of rate; >= 0

    double stopBounce = 0;  // restitution at the stops, 0 to 1
    double stopErp = -1;    // error reduction at the stops, 0 to 1; < 0: the world's
    double stopCfm = -1;    // softness of the stops (ODE's CFM), >= 0; < 0: the world's
};

}  // namespace quorel
