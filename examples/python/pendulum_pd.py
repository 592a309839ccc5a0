#!/usr/bin/python3
"""A pendulum held at a target angle by a PD controller run in Python before
each step (World.on_step).

    pendulum_pd.py [--seconds S] [--target RADIANS]

Exits 1 unless the pendulum holds within 0.02 rad of the target."""
import argparse
import sys

import numpy as np

import quorel


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=4.0)
    ap.add_argument("--target", type=float, default=0.8)
    args = ap.parse_args()
    kp, kd, m, g = 60.0, 12.0, 1.0, 9.81

    with quorel.World(gravity=(0, 0, -g), time_step=0.01) as world:
        bob = quorel.Sphere(world, radius=0.1, mass=m, position=(0, 0, -1))
        pivot = quorel.Hinge(world, bob, anchor=(0, 0, 0), axis=(0, 1, 0), name="pivot")
        axis = np.array([0.0, 1.0, 0.0])

        def control():
            # PD on the angle, plus the torque that holds the bob's weight.
            torque = kp * (args.target - pivot.angle) - kd * pivot.angle_rate - m * g * bob.position[0]
            bob.add_torque(torque * axis)

        world.on_step(control)
        world.step(round(args.seconds / world.time_step))
        error = abs(pivot.angle - args.target)
        print("angle %.4f rad, target %.4f rad, error %.4f rad" % (pivot.angle, args.target, error))
        return 0 if error < 0.02 else 1


if __name__ == "__main__":
    sys.exit(main())
