#!/usr/bin/python3
"""The two-link arm of two_link.urdf follows a joint trajectory: each joint's
position target (the library's PD servo, solved within the step) moved
along a sine from a Python callback.

    arm_trajectory.py [--seconds S] [--serve]

With --serve the world runs in real time and is served to the viewer. Exits
1 unless both joints track within 0.08 rad over the last second."""
import argparse
import math
import os
import sys
import threading


import quorel

HERE = os.path.dirname(os.path.abspath(__file__))
# The servos' gains: kp in N m/rad, kd in N m s/rad.
GAINS = {"planar::shoulder": (2000.0, 40.0), "planar::elbow": (800.0, 16.0)}


def wanted(name, t):
    """The trajectory: radians at simulated second t."""
    if name == "planar::shoulder":
        return 0.6 * math.sin(1.5 * t)
    return 0.8 + 0.5 * math.sin(2.0 * t)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=4.0)
    ap.add_argument("--serve", action="store_true")
    args = ap.parse_args()

    with quorel.load(os.path.join(HERE, "two_link.urdf")) as world:
        world.gravity = (0, 0, 0)  # a planar arm on a table
        joints = {name: world.joints[name] for name in GAINS}
        for name, (kp, kd) in GAINS.items():
            joints[name].set_control(kp=kp, kd=kd, position_target=wanted(name, 0.0))
        errors = []
        done = threading.Event()

        def control():
            t = world.time
            for name, j in joints.items():
                if t > max(args.seconds - 1, 1.0):
                    errors.append(abs(wanted(name, t) - j.angle))
                # Where the joint should be at the end of the next step.
                j.target = wanted(name, t + world.time_step)
            if t >= args.seconds:
                done.set()

        world.on_step(control)
        if args.serve:
            server = quorel.Server(world, port=0)
            print(f"viewer 127.0.0.1 {server.port}", flush=True)
            world.start()
            done.wait()
            world.stop()
        else:
            world.step(round(args.seconds / world.time_step))
        worst = max(errors, default=0.0)
        print("largest tracking error over the last second: %.4f rad" % worst)
        return 0 if worst < 0.08 else 1


if __name__ == "__main__":
    sys.exit(main())
