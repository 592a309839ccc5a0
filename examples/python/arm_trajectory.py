#!/usr/bin/python3
"""The two-link arm of two_link.urdf follows a joint trajectory: each joint
driven by a PD torque towards a sine, from a Python callback.

    arm_trajectory.py [--seconds S] [--serve]

With --serve the world runs in real time and is served to the viewer. Exits
1 unless both joints track within 0.08 rad over the last second."""
import argparse
import math
import os
import sys
import threading

import numpy as np

import quorel

HERE = os.path.dirname(os.path.abspath(__file__))
GAINS = {"planar::shoulder": (400.0, 20.0), "planar::elbow": (150.0, 8.0)}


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
        upper, fore = world.bodies["planar::upper"], world.bodies["planar::fore"]
        y = np.array([0.0, 1.0, 0.0])
        errors = []
        done = threading.Event()

        def control():
            t = world.time
            torque = {}
            for name, (kp, kd) in GAINS.items():
                j = joints[name]
                torque[name] = kp * (wanted(name, t) - j.angle) - kd * j.angle_rate
                if t > max(args.seconds - 1, 1.0):
                    errors.append(abs(wanted(name, t) - j.angle))
            # The elbow's torque acts between the forearm and the upper arm.
            upper.add_torque((torque["planar::shoulder"] - torque["planar::elbow"]) * y)
            fore.add_torque(torque["planar::elbow"] * y)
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
