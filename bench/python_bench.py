"""The Python side of the Python rows, run by Debian's /usr/bin/python3 with
the module of the build tree: prints one JSON object of seconds.

    python_bench.py BODIES STEPS ARRAY_BODIES REPEATS

"step": world.step(STEPS) on the scene of bench_python_reference, its
boxes spinning without gravity;
"controller": the same with the spring controller as a Python on_step
callback; "poses": world.poses() of ARRAY_BODIES bodies and "copy":
numpy.copy of an array of the same shape, each the best of REPEATS.
"""
import json
import sys
import time

import numpy

import quorel


def scene(n, spinning):
    """A ground and n boxes of 0.2 m on a grid 0.5 m apart, 1 m above it;
    spinning: without gravity, each box turning (so that none sleeps)."""
    world = quorel.World(gravity=(0, 0, 0) if spinning else (0, 0, -9.81))
    quorel.Plane(world)
    boxes = [quorel.Box(world, size=(0.2, 0.2, 0.2), mass=1.0, position=(0.5 * (i % 10), 0.5 * (i // 10), 1.0))
             for i in range(n)]
    if spinning:
        for b in boxes:
            b.angular_velocity = (0.5, 1.0, 1.5)
    return world, boxes


def seconds(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def best(fn, repeats):
    return min(seconds(fn) for _ in range(repeats))


def main():
    bodies, steps, array_bodies, repeats = (int(a) for a in sys.argv[1:5])
    world, _ = scene(bodies, True)
    step = seconds(lambda: world.step(steps))
    world.close()
    world, boxes = scene(bodies, False)

    def control():
        for b in boxes:
            b.add_force((0.0, 0.0, 20 * (1.0 - b.position[2])))

    world.on_step(control)
    controller = seconds(lambda: world.step(steps))
    world.close()
    world = quorel.World(gravity=(0, 0, 0))
    for i in range(array_bodies):
        quorel.Sphere(world, radius=0.1, position=(i, 0, 0))
    world.poses()
    same = numpy.zeros((array_bodies, 7))
    poses = best(world.poses, repeats)
    copy = best(lambda: numpy.copy(same), repeats)
    world.close()
    print(json.dumps({"step": step, "controller": controller, "poses": poses, "copy": copy}))


if __name__ == "__main__":
    main()
