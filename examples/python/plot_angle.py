#!/usr/bin/python3
"""A swinging pendulum's angle over time, plotted with Matplotlib into a PNG.

    plot_angle.py [--seconds S] [--out FILE.png]

Exits 1 unless the file is written and the swing kept its amplitude."""
import argparse
import math
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402

import quorel  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=4.0)
    ap.add_argument("--out", default="pendulum.png")
    args = ap.parse_args()

    with quorel.World(time_step=0.002) as world:
        bob = quorel.Sphere(world, radius=0.05, mass=1.0, position=(0, 0, -1))
        pivot = quorel.Hinge(world, bob, anchor=(0, 0, 0), axis=(0, 1, 0))
        w0 = 3.0  # rad/s at the bottom: a swing of about 1 rad
        bob.linear_velocity = (w0, 0, 0)
        bob.angular_velocity = (0, -w0, 0)
        times, angles = [], []

        def sample():
            times.append(world.time)
            angles.append(pivot.angle)

        world.on_step(sample)
        world.step(round(args.seconds / world.time_step))

    fig, ax = plt.subplots(figsize=(8, 3))
    ax.plot(times, angles)
    ax.set_xlabel("simulated time (s)")
    ax.set_ylabel("hinge angle (rad)")
    ax.set_title("A pendulum swinging freely")
    fig.tight_layout()
    fig.savefig(args.out)
    with open(args.out, "rb") as f:
        png = f.read(8) == b"\x89PNG\r\n\x1a\n"
    amplitude = max(abs(a) for a in angles[len(angles) // 2:])
    print("wrote %s; amplitude %.3f rad" % (args.out, amplitude))
    return 0 if png and amplitude > 0.9 and amplitude < math.pi else 1


if __name__ == "__main__":
    sys.exit(main())
