#!/usr/bin/env python3
"""Runs the benchmarks and prints a table of figures against references
measured in the same run, interleaved (A B A B ...), medians quoted.

Usage: bench/run.py BUILD_DIR [--smoke] [--runs N] [--out FILE]
"""
import argparse
import datetime
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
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


class Proc:
    """A child process whose standard output is collected line by line by a
    thread, so that the runner can wait for a line (an event, never a fixed
    sleep). Lines are decoded as ISO-8859-1, the viewer's encoding."""

    def __init__(self, argv, env=None):
        self.argv = argv
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.lines = []
        self.cond = threading.Condition()
        self.ended = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode("latin-1").rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def wait_line(self, pattern, timeout=60, start=0):
        """Waits for a line matching pattern at index >= start; returns
        (index, match). Raises on timeout or when the process ends first."""
        rx = re.compile(pattern)
        deadline = time.time() + timeout
        with self.cond:
            i = start
            while True:
                while i < len(self.lines):
                    m = rx.search(self.lines[i])
                    if m:
                        return i, m
                    i += 1
                if self.ended:
                    raise RuntimeError("%s ended before printing %r" % (os.path.basename(self.argv[0]), pattern))
                left = deadline - time.time()
                if left <= 0:
                    raise RuntimeError("%s printed no %r in %d s" % (os.path.basename(self.argv[0]), pattern, timeout))
                self.cond.wait(left)

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise RuntimeError("no VmRSS for %d" % self.proc.pid)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.close()


class Server(Proc):
    """A server process that prints 'port P' once it listens."""

    def __init__(self, argv, env=None, timeout=120):
        super().__init__(argv, env)
        try:
            self.port = int(self.wait_line(r"^port (\d+)", timeout)[1].group(1))
        except Exception:
            self.close()
            raise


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
COUNT_BYTES = 4
RECORD_BYTES = 176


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
    ctx.tmp = tempfile.mkdtemp(prefix="quorel-bench-")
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

    shutil.rmtree(ctx.tmp, ignore_errors=True)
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

ALL_IN_VIEW = ("0", "0", "19")   # straight down from 19 above: the whole 16 x 16 grid
TENTH_IN_VIEW = ("0", "0", "5")  # straight down from 5 above: a 5 x 5 square, about 10 %


def load(ctx, port, camera, dump=None, seconds=None):
    argv = [ctx.exe("bench_load_client"), str(port), str(seconds or ctx.seconds)] + list(camera)
    if dump:
        argv += ["--dump", dump]
    return run(argv)


def serve_pair(ctx, product_argv, camera):
    """Starts the product server, saves one of its replies for `camera` and
    starts the reference server on exactly those bytes. Returns both servers
    and what the product's reply holds."""
    product = Server(product_argv)
    try:
        dump = os.path.join(ctx.tmp, "reply-%d.bin" % product.port)
        got = load(ctx, product.port, camera, dump=dump, seconds=0.1)
        ref = Server([ctx.exe("bench_ref_server"), "--file", dump])
    except Exception:
        product.close()
        raise
    return product, ref, got


def replies_row(ctx, key, figure, n, camera, target):
    product_argv = [ctx.exe("bench_server"), str(n), "--still"]
    product, ref, got = serve_pair(ctx, product_argv, camera)
    with product, ref:
        a, b = interleaved(ctx, lambda: load(ctx, product.port, camera)["replies_per_second"],
                           lambda: load(ctx, ref.port, camera)["replies_per_second"])
    return a, b, got


@row
def b1_replies(ctx):
    """B1 replies/s to one client, all in view"""
    sizes = [4, 1000] if ctx.smoke else [4, 1000, 10000, 100000]
    for n in sizes:
        target = 0.8 if n < 1000 else 0.9
        a, b, got = replies_row(ctx, "B1", "", n, ALL_IN_VIEW, target)
        record("B1", "replies/s, N = %d, all in view" % n, a, "same records prebuilt, one send", b,
               "≥ %.1f" % target, lambda r, t=target: r >= t,
               "%d records, %d bytes a reply" % (got["records_per_reply"], got["bytes_per_reply"]))


@row
def b2_replies_culled(ctx):
    """B2 replies/s, camera seeing about 10 %"""
    sizes = [1000] if ctx.smoke else [1000, 10000, 100000]
    for n in sizes:
        all_bytes = COUNT_BYTES + (n + 1) * RECORD_BYTES
        a, b, got = replies_row(ctx, "B2", "", n, TENTH_IN_VIEW, 0.9)
        share = got["bytes_per_reply"] / all_bytes
        record("B2", "replies/s, N = %d, about 10 %% in view" % n, a, "the visible records prebuilt, one send",
               b, "≥ 0.9, bytes ≈ 10 %", lambda r, s=share: r >= 0.9 and 0.05 <= s <= 0.15,
               "%d records, %d bytes a reply: %.1f %% of all in view" %
               (got["records_per_reply"], got["bytes_per_reply"], 100 * share))


if __name__ == "__main__":
    sys.exit(main())
