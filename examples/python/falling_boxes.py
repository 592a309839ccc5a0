#!/usr/bin/python3
"""Falling boxes: a few boxes dropped on the ground come to rest on it.

    falling_boxes.py [--seconds S] [--serve]

With --serve the world is also served to the viewer (port printed) and to
a browser, in real time. Exits 1 unless every box rests on the ground."""
import argparse
import sys
import threading

import quorel


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=3.0)
    ap.add_argument("--serve", action="store_true")
    args = ap.parse_args()

    with quorel.World(gravity=(0, 0, -9.81), time_step=0.01) as world:
        quorel.Plane(world)
        boxes = [quorel.Box(world, size=(0.4, 0.4, 0.4), mass=1.0, position=(x, 0, 1 + 0.5 * x))
                 for x in (-1.0, 0.0, 1.0)]
        if args.serve:
            server = quorel.Server(world, port=0)
            web = quorel.WebServer(world, port=0)
            print(f"viewer 127.0.0.1 {server.port}; browser {web.url}", flush=True)
            done = threading.Event()
            world.on_step(lambda: done.set() if world.time >= args.seconds else None)
            world.start()
            done.wait()
            world.stop()
        else:
            world.step(round(args.seconds / world.time_step))
        heights = [b.position[2] for b in boxes]
        print("heights after %.1f s: %s" % (world.time, ", ".join("%.3f" % z for z in heights)))
        return 0 if all(abs(z - 0.2) < 0.01 for z in heights) else 1


if __name__ == "__main__":
    sys.exit(main())
