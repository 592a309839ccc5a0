#!/usr/bin/env python3
"""Runs the benchmarks and prints a table of figures against references
measured in the same run, interleaved (A B A B ...), medians quoted.

Usage: bench/run.py BUILD_DIR [--smoke] [--runs N] [--out FILE]
"""
import argparse
import datetime
import os
import re
import statistics
import subprocess
import sys
import time

ROWS = []


def row(fn):
    ROWS.append(fn)
    return fn


class Ctx:
    def __init__(self, build, smoke, runs):
        self.build = build
        self.smoke = smoke
        self.runs = 1 if smoke else runs
        self.seconds = 0.3 if smoke else 2.0

    def exe(self, name):
        for sub in ("bench", "viewer", "demo-server", "testsupport/x11"):
            p = os.path.join(self.build, sub, name)
            if os.path.exists(p):
                return p
        return None


class Server:
    """A server process that prints 'port P' once it listens."""

    def __init__(self, argv, env=None):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True, env=env)
        line = self.proc.stdout.readline()
        m = re.match(r"port (\d+)", line)
        if not m:
            self.proc.kill()
            raise RuntimeError("%s did not report its port: %r" % (argv[0], line))
        self.port = int(m.group(1))

    def close(self):
        self.proc.kill()
        self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.close()


def parse_pairs(text):
    words = text.split()
    return {words[i]: float(words[i + 1]) for i in range(0, len(words) - 1, 2)}


def run(argv, timeout=120, env=None):
    out = subprocess.run(argv, stdout=subprocess.PIPE, text=True, timeout=timeout, env=env, check=True)
    return parse_pairs(out.stdout)


def interleaved(ctx, measure_a, measure_b):
    """Alternates A and B ctx.runs times; returns the two medians."""
    a, b = [], []
    for _ in range(ctx.runs):
        a.append(measure_a())
        b.append(measure_b())
    return statistics.median(a), statistics.median(b)


def fmt(x):
    if x is None:
        return "-"
    if x >= 100:
        return "%.0f" % x
    return "%.3g" % x


RESULTS = []


def record(key, figure, value, reference, ref_value, target, ok, note=""):
    ratio = value / ref_value if value is not None and ref_value else None
    RESULTS.append((key, figure, fmt(value), reference, fmt(ref_value), fmt(ratio), target,
                    ("met" if ok(ratio) else "missed") if ratio is not None else "n/a", note))


def missing(key, figure, what):
    RESULTS.append((key, figure, "-", "-", "-", "-", "-", "not run", what))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--out")
    ap.add_argument("--only", help="comma-separated row keys, e.g. B1,B6")
    args = ap.parse_args()
    ctx = Ctx(os.path.abspath(args.build), args.smoke, args.runs)
    only = set(args.only.split(",")) if args.only else None
    for fn in ROWS:
        key = fn.__name__.split("_")[0].upper()
        if only and key not in only:
            continue
        started = time.time()
        try:
            fn(ctx)
        except Exception as e:  # a broken row is reported, the others still run
            missing(key, fn.__doc__ or key, "failed: %s" % e)
        print("# %s done in %.0f s" % (key, time.time() - started), file=sys.stderr)

    header = ("#", "Figure", "Product", "Reference", "Ref.", "Ratio", "Target", "", "Note")
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for r in RESULTS:
        lines.append("| " + " | ".join(str(c) for c in r) + " |")
    table = "\n".join(lines)
    stamp = "%s, %d cores, %s runs each (median)%s" % (
        datetime.date.today().isoformat(), os.cpu_count(), ctx.runs, ", smoke run" if ctx.smoke else "")
    print(stamp)
    print(table)
    if args.out:
        with open(args.out, "w") as f:
            f.write("# Benchmark results\n\n%s\n\n%s\n" % (stamp, table))
    return 1 if any(r[7] == "not run" and r[8].startswith("failed") for r in RESULTS) else 0


# Rows -------------------------------------------------------------------


def replies_against(ctx, count, camera=("0", "-30", "8")):
    client = ctx.exe("bench_load_client")

    def measure(server_argv):
        with Server(server_argv) as s:
            return run([client, str(s.port), str(ctx.seconds)] + list(camera))

    return measure


@row
def b1_replies(ctx):
    """B1 replies/s to one client, all in view"""
    product, ref = ctx.exe("bench_server"), ctx.exe("bench_ref_server")
    if not product:
        return missing("B1", b1_replies.__doc__, "bench_server not built")
    sizes = [4, 1000] if ctx.smoke else [4, 1000, 10000, 100000]
    for n in sizes:
        m = replies_against(ctx, n)
        a, b = interleaved(ctx, lambda: m([product, str(n)])["replies_per_second"],
                           lambda: m([ref, str(n)])["replies_per_second"])
        target = 0.8 if n < 1000 else 0.9
        record("B1", "replies/s, N = %d, all in view" % n, a, "prebuilt reply, one send", b,
               "≥ %.1f" % target, lambda r, t=target: r >= t)


if __name__ == "__main__":
    sys.exit(main())
