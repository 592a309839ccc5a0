#!/usr/bin/python3
"""A parameter sweep: 32 worlds, a ball dropped with a bounce of its own in
each, run in parallel processes (multiprocessing), each recorded to an MCAP
file. Each recording is replayed to check it, and the heights of the first
rebound must grow with the bounce.

    sweep.py [--seconds S] [--out DIR] [--processes N]"""
import argparse
import multiprocessing
import os
import sys
import tempfile

import quorel

WORLDS = 32


def run(job):
    """One world of the sweep: returns (bounce, highest rebound in metres,
    recording path)."""
    bounce, seconds, out = job
    path = os.path.join(out, "bounce-%.3f.mcap" % bounce)
    with quorel.World(time_step=0.005) as world:
        ground = quorel.Plane(world)
        ground.bounce = bounce
        ball = quorel.Sphere(world, radius=0.1, mass=1.0, position=(0, 0, 1.1), name="ball")
        ball.bounce = bounce
        highest, falling, landed = 0.0, True, False

        def watch():
            nonlocal highest, falling, landed
            z, vz = ball.position[2], ball.linear_velocity[2]
            if falling and vz > 0:
                falling, landed = False, True
            if landed and vz > 0:
                highest = max(highest, z - 0.1)
            if landed and vz < 0:
                landed = False  # the first rebound only

        world.on_step(watch)
        with quorel.Recorder(world, path, metadata={"bounce": "%.3f" % bounce}):
            world.step(round(seconds / world.time_step))
    return bounce, highest, path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--out")
    ap.add_argument("--processes", type=int, default=os.cpu_count())
    args = ap.parse_args()
    out = args.out or tempfile.mkdtemp(prefix="quorel-sweep-")
    os.makedirs(out, exist_ok=True)
    jobs = [(0.2 + 0.7 * i / (WORLDS - 1), args.seconds, out) for i in range(WORLDS)]
    with multiprocessing.get_context("spawn").Pool(args.processes) as pool:
        results = pool.map(run, jobs)
    ok = True
    for bounce, highest, path in results:
        replay = quorel.Replay(path)
        if not replay.complete or replay.metadata.get("bounce") != "%.3f" % bounce or replay.bodies != 1:
            print("%s: not the recording expected" % path)
            ok = False
    rebounds = [h for _, h, _ in results]
    if any(b <= a for a, b in zip(rebounds, rebounds[1:])):
        print("the rebounds do not grow with the bounce")
        ok = False
    print("%d worlds recorded in %s; rebound from %.3f m (bounce %.2f) to %.3f m (bounce %.2f)" %
          (len(results), out, rebounds[0], results[0][0], rebounds[-1], results[-1][0]))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
