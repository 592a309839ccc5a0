#!/usr/bin/env python3
"""Runs the benchmarks and prints a table of figures against references
measured in the same run, interleaved (A B A B ...), medians quoted.

Usage: bench/run.py BUILD_DIR [--smoke] [--runs N] [--out FILE]
"""
import argparse
import json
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


def usable_cores():
    """Cores this process may run on (taskset and cgroup limits included)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count()


def row(fn):
    ROWS.append(fn)
    return fn


class Ctx:
    def __init__(self, build, smoke, runs):
        self.build = build
        self.smoke = smoke
        self.runs = 1 if smoke else runs
        self.seconds = 0.3 if smoke else 2.0
        self.min_time = 0.05 if smoke else 1.0
        self.frames_lines = 1 if smoke else 3

    def exe(self, name):
        for sub in ("bench", "viewer", "demo-server", "testsupport/x11", "quorel-serve"):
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


def interleaved_dicts(ctx, measure_a, measure_b):
    """Alternates A and B ctx.runs times, for measures returning dicts of
    figures; returns the median of each figure on each side."""
    a, b = [], []
    for _ in range(ctx.runs):
        a.append(measure_a())
        b.append(measure_b())
    med = lambda runs: {k: statistics.median(r[k] for r in runs) for k in runs[0]}
    return med(a), med(b)


def gbench(ctx, name, pattern):
    """Runs the Google Benchmark program `name` on the benchmarks matching
    pattern; returns {benchmark name: its JSON entry}."""
    argv = [ctx.exe(name), "--benchmark_filter=" + pattern, "--benchmark_format=json",
            "--benchmark_min_time=%g" % ctx.min_time]
    out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=900, check=True)
    entries = {b["name"]: b for b in json.loads(out.stdout)["benchmarks"]}
    for b in entries.values():
        if b.get("error_occurred"):
            raise RuntimeError("%s: %s" % (b["name"], b.get("error_message")))
    return entries


UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def seconds_of(entry):
    return entry["real_time"] * UNIT_SECONDS[entry["time_unit"]]


def fmt(x):
    if x is None:
        return "-"
    if x >= 1e6:
        return "%.2f M" % (x / 1e6)
    if x >= 100:
        return "%.0f" % x
    if x >= 10:
        return "%.3g" % x
    return "%.4g" % x


RESULTS = []
COUNT_BYTES = 4
RECORD_BYTES = 176


def record(key, figure, value, reference, ref_value, target, ok, note="", ratio=None):
    """A row; its ratio is value / ref_value unless given (see Pair)."""
    if ratio is None:
        ratio = value / ref_value if value is not None and ref_value else None
    RESULTS.append((key, figure, fmt(value), reference, fmt(ref_value), fmt(ratio), target,
                    ("met" if ok(ratio) else "missed") if ratio is not None else "n/a", note))


def record_pair(key, figure, pair, reference, target, ok, note=""):
    """A row of a Pair: the product's and the reference's medians, and the
    median of the runs' ratios."""
    record(key, figure, pair.a, reference, pair.b, target, ok, note, ratio=pair.ratio)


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
        datetime.date.today().isoformat(), usable_cores(), ctx.runs, ", smoke run" if ctx.smoke else "")
    print(stamp)
    print(table)
    if args.out:
        with open(args.out, "w") as f:
            f.write("# Benchmark results\n\n%s\n\n%s\n" % (stamp, table))
    return 1 if any(r[7] == "not run" and r[8].startswith("failed") for r in RESULTS) else 0


# Python rows -------------------------------------------------------------

PYTHON = "/usr/bin/python3"  # Debian's, the module's interpreter


@row
def p1_python(ctx):
    """P1 the Python module: stepping, a per-step callback, whole-world arrays"""
    module = os.path.join(ctx.build, "python")
    reference = ctx.exe("bench_python_reference")
    if not os.path.exists(os.path.join(module, "quorel")) or not reference:
        missing("P1", "Python module", "not built (QUOREL_PYTHON off)")
        return
    bodies, steps = 100, (200 if ctx.smoke else 1000)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "python_bench.py")
    env = dict(os.environ, PYTHONPATH=module)

    def product():
        out = subprocess.run([PYTHON, script, str(bodies), str(steps), "10000", "5" if ctx.smoke else "50"],
                             env=env, stdout=subprocess.PIPE, text=True, check=True, timeout=600)
        return json.loads(out.stdout)

    def cpp():
        out = subprocess.run([reference, str(bodies), str(steps)], stdout=subprocess.PIPE, text=True,
                             check=True, timeout=600)
        return json.loads(out.stdout)

    py, cc = interleaved_dicts(ctx, product, cpp)
    record("P1", "steps/s, world.step(%d) from Python, %d boxes spinning" % (steps, bodies), steps / py["step"],
           "World::step(%d) from C++, same world" % steps, steps / cc["step"], "≥ 0.95", lambda r: r >= 0.95,
           "no gravity, every box turning: none sleeps")
    record("P1", "steps/s, Python on_step controller on %d bodies (a position read, a force each)" % bodies,
           steps / py["controller"], "the same controller in C++", steps / cc["controller"], "report",
           lambda r: True, "the time goes to %d binding calls a step, each a NumPy array made or read and "
           "the GIL released and taken again" % (2 * bodies))
    record("P1", "world.poses() of 10,000 bodies, seconds", py["poses"], "numpy.copy of a (10000, 7) array",
           py["copy"], "≤ 5×", lambda r: r <= 5, "ratio: seconds against seconds, lower is better")


# Rows -------------------------------------------------------------------

ALL_IN_VIEW = ("0", "0", "19")   # straight down from 19 above: the whole 16 x 16 grid
TENTH_IN_VIEW = ("0", "0", "5")  # straight down from 5 above: a 5 x 5 square, about 10 %


def load(ctx, port, camera, dump=None, seconds=None, cpu=None, sway=False, against=None):
    argv = [ctx.exe("bench_load_client"), str(port), str(seconds or ctx.seconds)] + list(camera)
    if sway:
        argv += ["--sway"]
    if against:
        argv += ["--against", str(against)]
    if dump:
        argv += ["--dump", dump]
    return run(on_cpu(cpu, argv))


def on_cpu(cpu, argv):
    """argv run on the one core `cpu`, or as it is when cpu is None."""
    return argv if cpu is None else ["taskset", "-c", str(cpu)] + argv


def two_cores():
    """Two distinct cores this process may use (server, client), or None."""
    cores = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
    if len(cores) < 2 or shutil.which("taskset") is None:
        return None
    return cores[-1], cores[-2]


def saved_reply(ctx, product_argv, camera, cpu=None):
    """Starts the product server, saves one of its replies for `camera` and
    stops it. Returns the command of a reference server sending exactly
    those bytes, and what the product's reply holds."""
    with Server(on_cpu(cpu, product_argv)) as product:
        dump = os.path.join(ctx.tmp, "reply-%d.bin" % product.port)
        got = load(ctx, product.port, camera, dump=dump, seconds=0.1)
    return on_cpu(cpu, [ctx.exe("bench_ref_server"), "--file", dump]), got


def replies_row(ctx, key, figure, n, camera, target, cores=None, sway=False):
    """Replies per second of the product and of the reference (a Pair);
    with `cores` (server core, client core), every server on the first and
    every client on the second; with `sway`, no two requests in a row
    alike."""
    product_argv = [ctx.exe("bench_server"), str(n), "--still"]
    server_cpu, client_cpu = cores if cores else (None, None)
    ref_argv, got = saved_reply(ctx, product_argv, camera, server_cpu)
    pair = paired(ctx, lambda: Server(on_cpu(server_cpu, product_argv)), lambda: Server(ref_argv), camera,
                  client_cpu, sway, held=cores is not None)
    return pair, got


class Pair:
    """Two servers measured together: the median replies per second of
    each, and the median of the runs' ratios (a / b)."""

    def __init__(self, a, b):
        self.a = statistics.median(a)
        self.b = statistics.median(b)
        self.ratio = statistics.median(x / y for x, y in zip(a, b))


# Runs of a pair left to the scheduler, for one of a pair held on cores.
SCHEDULER_RUNS = 6


def paired(ctx, start_a, start_b, camera, cpu=None, sway=False, held=False):
    """Replies per second of two servers (a Pair), each run with a new pair
    of them (start_a() and start_b() start one each), measured by one client
    that gives them turns of 20 ms over the same interval (bench_load_client
    --against). On this machine two copies of one server, measured one after
    the other for 2 s each, differ by a tenth or more: the machine slows and
    speeds up for tenths of a second at a time, which the turns share out
    alike, and a server process or a connection may keep a slower or faster
    place for its whole life, which a new pair each run shares out. So the
    ratio is taken run by run, where the machine's pace cancels out; which
    server starts first and which has the first turn take turns; and a pair
    left to the scheduler (not `held` on cores), whose places vary most, is
    run SCHEDULER_RUNS times as often."""
    a, b = [], []
    runs = ctx.runs if held or ctx.smoke else SCHEDULER_RUNS * ctx.runs
    for i in range(runs):
        a_first = i % 2 == 0
        starts = (start_a, start_b) if a_first else (start_b, start_a)
        with starts[0]() as started_first, starts[1]() as started_second:
            server_a, server_b = (started_first, started_second) if a_first else (started_second, started_first)
            a_turn_first = (i // 2) % 2 == 0
            first, second = (server_a, server_b) if a_turn_first else (server_b, server_a)
            got = load(ctx, first.port, camera, cpu=cpu, sway=sway, against=second.port)
        ra, rb = got["replies_per_second"], got["against_replies_per_second"]
        a.append(ra if a_turn_first else rb)
        b.append(rb if a_turn_first else ra)
    return Pair(a, b)


def reference_against_itself(ctx, n, camera):
    """Replies per second of two reference servers sending the same reply
    (the product's for `camera` over n boxes), measured as replies_row()
    measures a pair left to the scheduler: a gauge of how far the machine
    alone moves a ratio."""
    ref_argv, _ = saved_reply(ctx, [ctx.exe("bench_server"), str(n), "--still"], camera)
    return paired(ctx, lambda: Server(ref_argv), lambda: Server(ref_argv), camera, sway=True)


# Rows whose replies are small enough for a loopback round trip, not the
# bytes, to set the pace: there the figure also depends on where the
# scheduler puts the two ends of the connection (on one core a reply is ten
# times faster than across two), so the rows are measured again with server
# and client held on two separate cores, alike for product and reference.
PLACEMENT_NOTE = "server and client each held on a core of its own (taskset), alike for the reference"


@row
def b1_replies(ctx):
    """B1 replies/s to one client, all in view"""
    sizes = [4, 1000] if ctx.smoke else [4, 1000, 10000, 100000]
    for n in sizes:
        target = 0.8 if n < 1000 else 0.9
        pair, got = replies_row(ctx, "B1", "", n, ALL_IN_VIEW, target)
        record_pair("B1", "replies/s, N = %d, all in view" % n, pair, "same records prebuilt, one send",
                    "≥ %.1f" % target, lambda r, t=target: r >= t,
                    "%d records, %d bytes a reply" % (got["records_per_reply"], got["bytes_per_reply"]))
        if n < 1000 and two_cores():
            pair, got = replies_row(ctx, "B1", "", n, ALL_IN_VIEW, target, two_cores())
            record_pair("B1", "replies/s, N = %d, all in view, each end on its own core" % n, pair,
                        "same records prebuilt, one send", "≥ %.1f" % target, lambda r, t=target: r >= t,
                        PLACEMENT_NOTE)


@row
def b2_replies_culled(ctx):
    """B2 replies/s, camera seeing about 10 %"""
    sizes = [1000] if ctx.smoke else [1000, 10000, 100000]
    for n in sizes:
        all_bytes = COUNT_BYTES + (n + 1) * RECORD_BYTES
        pair, got = replies_row(ctx, "B2", "", n, TENTH_IN_VIEW, 0.9)
        share = got["bytes_per_reply"] / all_bytes
        record_pair("B2", "replies/s, N = %d, about 10 %% in view" % n, pair, "the visible records prebuilt, one send",
                    "≥ 0.9, bytes ≈ 10 %", lambda r, s=share: r >= 0.9 and 0.05 <= s <= 0.15,
                    "%d records, %d bytes a reply: %.1f %% of all in view" %
                    (got["records_per_reply"], got["bytes_per_reply"], 100 * share))
        # The server answers a request it answered last about the same
        # snapshot content with the runs it gathered then; a camera that
        # never rests makes it cull for every request.
        pair, got = replies_row(ctx, "B2", "", n, TENTH_IN_VIEW, 0.9, sway=True)
        record_pair("B2", "replies/s, N = %d, about 10 %% in view, camera never at rest" % n, pair,
                    "the visible records prebuilt, one send", "≥ 0.9, bytes ≈ 10 %",
                    lambda r, s=share: r >= 0.9 and 0.05 <= s <= 0.15,
                    "every other request turned by 0.001 degree: each one culled")
        if two_cores():
            pair, got = replies_row(ctx, "B2", "", n, TENTH_IN_VIEW, 0.9, two_cores(), sway=True)
            record_pair("B2",
                        "replies/s, N = %d, about 10 %% in view, camera never at rest, each end on its own core" % n,
                        pair, "the visible records prebuilt, one send", "≥ 0.9, bytes ≈ 10 %",
                        lambda r, s=share: r >= 0.9 and 0.05 <= s <= 0.15, PLACEMENT_NOTE)
        pair = reference_against_itself(ctx, n, TENTH_IN_VIEW)
        record_pair("B2", "replies/s, N = %d, about 10 %% in view, the reference against a copy of itself" % n, pair,
                    "the visible records prebuilt, one send", "gauge: 0.9 to 1.1",
                    lambda r: 0.9 <= r <= 1.1,
                    "two equal servers measured as the rows left to the scheduler are: how far this machine "
                    "moves their ratio (held on cores, the same gauge stays within 0.97 to 1.01)")
        if n <= 1000 and two_cores():
            pair, got = replies_row(ctx, "B2", "", n, TENTH_IN_VIEW, 0.9, two_cores())
            record_pair("B2", "replies/s, N = %d, about 10 %% in view, each end on its own core" % n, pair,
                        "the visible records prebuilt, one send", "≥ 0.9, bytes ≈ 10 %",
                        lambda r, s=share: r >= 0.9 and 0.05 <= s <= 0.15, PLACEMENT_NOTE)


@row
def b3_reply_building(ctx):
    """B3 building one reply in-process, N = 100,000"""
    def product():
        e = gbench(ctx, "bench_reply", "BM_(Build|Gather)Reply")
        return {"all": seconds_of(e["BM_BuildReply/view:0"]), "tenth": seconds_of(e["BM_BuildReply/view:1"]),
                "tenth_bytes": e["BM_BuildReply/view:1"]["bytes_per_reply"],
                "gather_all": seconds_of(e["BM_GatherReply/view:0"]),
                "gather_tenth": seconds_of(e["BM_GatherReply/view:1"])}

    def reference():
        e = gbench(ctx, "bench_reply", "BM_Memcpy")
        return {"all": seconds_of(e["BM_Memcpy/view:0"]), "tenth": seconds_of(e["BM_Memcpy/view:1"])}

    a, b = interleaved_dicts(ctx, product, reference)
    record("B3", "replies/s built, all in view (cull + gather into one buffer)", 1 / a["all"],
           "one memcpy of its 17.6 MB", 1 / b["all"], "≥ 0.8", lambda r: r >= 0.8)
    record("B3", "replies/s gathered as served (cull + runs inside the snapshot), all in view",
           1 / a["gather_all"], "one memcpy of its 17.6 MB", 1 / b["all"], "≥ 0.8", lambda r: r >= 0.8,
           "the server sends these runs with sendmsg: the kernel's copy is the only one")
    record("B3", "replies/s built, 10 % in view", 1 / a["tenth"], "one memcpy of the all-in-view bytes",
           1 / b["all"], "≥ 1 (culling costs less than the copy it saves)", lambda r: r >= 1.0,
           "against a memcpy of its own %.1f MB: %.2f; gathered as served: %.0f replies/s" %
           (a["tenth_bytes"] / 1e6, b["tenth"] / a["tenth"], 1 / a["gather_tenth"]))


@row
def b4_stepping(ctx):
    """B4 steps/s of a pile through World"""
    steps = 300
    a, b = interleaved_dicts(
        ctx, lambda: {k: seconds_of(v) for k, v in gbench(ctx, "bench_step", "BM_UniversPile").items()},
        lambda: {k: seconds_of(v) for k, v in gbench(ctx, "bench_step", "BM_BarePile").items()})
    for n in (100, 1000):
        same = run([ctx.exe("bench_step"), "--compare", str(n)])["max_difference"]
        record("B4", "steps/s, pile of %d boxes, step() in the caller's thread" % n,
               steps / a["BM_UniversPile/%d/manual_time" % n], "bare ODE loop of the same world",
               steps / b["BM_BarePile/%d/manual_time" % n], "≥ 0.95, same end state",
               lambda r, same=same: r >= 0.95 and same == 0,
               "first %d steps of 0.01 s; both end in the same state (largest difference %g); bodies never "
               "sleep on either side" % (steps, same))
    a, b = interleaved_dicts(
        ctx, lambda: {k: seconds_of(v) for k, v in gbench(ctx, "bench_step", "BM_DefaultPile").items()},
        lambda: {k: seconds_of(v) for k, v in gbench(ctx, "bench_step", "BM_BareDefaultPile").items()})
    ours, bare = steps / a["BM_DefaultPile/100/manual_time"], steps / b["BM_BareDefaultPile/100/manual_time"]
    RESULTS.append(("B4", "steps/s, pile of 100 boxes, the library's default settings (automatic solver, its "
                    "sleeping)", fmt(ours), "bare ODE, its defaults (quick step, 20 iterations, auto-disable)",
                    fmt(bare), fmt(ours / bare), "reported", "n/a",
                    "what the defaults cost on a pile: the pile has no joint, so the iterative solver steps it; "
                    "the rest is the library's island and sleep bookkeeping"))


@row
def f1_fidelity(ctx):
    """F1 fidelity: scenarios with closed forms against bare ODE, MuJoCo and Bullet"""
    out = subprocess.run([ctx.exe("bench_fidelity")], stdout=subprocess.PIPE, text=True, timeout=600, check=True)
    table = json.loads(out.stdout)
    show = lambda v: "no figure" if v is None else "%.3g" % v
    for r in table["rows"]:
        errors = r["errors"]
        ours = errors.get("libquorel")
        peers = "; ".join("%s %s" % (e, show(errors[e])) for e in table["engines"] if e not in ("libquorel", "ODE"))
        missing_peers = [e for e in ("MuJoCo", "Bullet") if e not in table["engines"]]
        if missing_peers:
            peers += ("; " if peers else "") + "%s not built in" % " and ".join(missing_peers)
        RESULTS.append(("F1", r["figure"], show(ours), "bare ODE (its defaults)", show(errors.get("ODE")), "-",
                        "error ≤ %g" % r["target"],
                        "met" if ours is not None and ours <= r["target"] else "missed", peers))


@row
def b6_receive(ctx):
    """B6 records/s through the viewer's receive path"""
    rate = lambda entries: {k.split("/")[1]: v["items_per_second"] for k, v in entries.items()}
    def reference():
        e = gbench(ctx, "bench_receive", "BM_PlainReceive")
        plain = {k: v for k, v in e.items() if "Decode" not in k}
        decode = {k: v for k, v in e.items() if "Decode" in k}
        return dict([(k, v) for k, v in rate(plain).items()] + [("d" + k, v) for k, v in rate(decode).items()])

    a, b = interleaved_dicts(ctx, lambda: rate(gbench(ctx, "bench_receive", "BM_ClientReceive")), reference)
    for n in ("1000", "10000", "100000"):
        record("B6", "records/s, replies of %s records, socket to stored list" % n, a[n],
               "plain recv loop into one buffer", b[n], "≥ 0.9", lambda r: r >= 0.9,
               "against the same loop also decoding into a list (fairer): %.2f" % (a[n] / b["d" + n]))



@row
def b9_recording(ctx):
    """B9 what recording costs: steps/s with a recorder, bytes a simulated second"""
    a, b = interleaved_dicts(
        ctx, lambda: {k: seconds_of(v) for k, v in gbench(ctx, "bench_record", "BM_PileSteps/1000/1").items()},
        lambda: {k: seconds_of(v) for k, v in gbench(ctx, "bench_record", "BM_PileSteps/1000/0").items()})
    steps = 300
    record("B9", "steps/s, pile of 1000 boxes falling, recording", steps / a["BM_PileSteps/1000/1/manual_time"],
           "the same, not recording", steps / b["BM_PileSteps/1000/0/manual_time"], "≥ 0.97",
           lambda r: r >= 0.97, "step() in the caller's thread; the recorder writes in its own thread")
    seconds = 0.3 if ctx.smoke else 3.0
    for scene, what in (("demo", "demo scene"), ("grid10000", "10,000-box grid at rest"),
                        ("pile1000", "1,000-box pile falling")):
        f = run([ctx.exe("bench_record"), "--bytes", scene, str(seconds)], timeout=900)
        record("B9", "recorded bytes a simulated second, %s" % what, f["bytes"] / f["seconds"],
               "every record served, whole, every step", f["raw"] / f["seconds"], "≤ 1 (reported)",
               lambda r: r <= 1, "%d frames over %g simulated seconds" % (f["frames"], f["seconds"]))
        if scene == "pile1000":
            poses = f["poses"] / f["seconds"]
            record("B9", "frame bytes a simulated second, %s (frames alone, as recorded)" % what,
                   f["v2"] / f["seconds"],
                   "zstd (same level) of every body's position and quaternion, doubles, 56 bytes a body, "
                   "every step, compressed whole", poses, "≤ 1.5", lambda r: r <= 1.5,
                   "frames of version 1 of the same snapshots: %.0f bytes/s, %.2f times the reference; "
                   "the reference in the recorder's 1 MiB chunks: %.2f; the whole file with the "
                   "SceneUpdate channel: %.2f" % (f["v1"] / f["seconds"], f["v1"] / f["poses"],
                                                   f["v2"] / f["poses_chunked"], f["bytes"] / f["poses"]))

STEP_SECONDS = 0.01
GRID_1024 = ["1024", "--pitch", "0.5", "--edge", "0.4"]  # 32 x 32 boxes of edge 0.4


def stats_after(server, start_index, timeout=30):
    """The first 'stats' line of server at index >= start_index: (index, figures)."""
    i, m = server.wait_line(r"^stats (.*)", timeout, start=start_index)
    return i, parse_pairs(m.group(1))


def real_time_factor(first, last):
    return (last["steps"] - first["steps"]) * STEP_SECONDS / (last["seconds"] - first["seconds"])


def rtf_with_viewers(ctx, server, k, seconds):
    """Real-time factor over `seconds` (whole seconds of the server's stats)
    while k viewers are served, and the fewest replies a viewer had."""
    with Proc([ctx.exe("bench_viewers"), str(server.port), str(k), str(seconds + 2.5)]) as viewers:
        viewers.wait_line(r"^ready$", 90)
        i, first = stats_after(server, len(server.lines))
        j, last = i, first
        while last["seconds"] - first["seconds"] < seconds - 0.5:
            j, last = stats_after(server, j + 1)
        viewers.wait_line(r"^connections ", seconds + 60)
        got = parse_pairs(viewers.lines[-1])
    if last["viewers"] != k:
        raise RuntimeError("%d viewers connected, not %d" % (last["viewers"], k))
    return {"rtf": real_time_factor(first, last), "least": got["replies_min"]}


def rtf_alone(ctx, server, seconds):
    i, first = stats_after(server, len(server.lines))
    while first["viewers"] != 0:
        i, first = stats_after(server, i + 1)
    j = i
    while True:
        j, last = stats_after(server, j + 1, seconds + 30)
        if last["seconds"] - first["seconds"] >= seconds - 0.5:
            return {"rtf": real_time_factor(first, last)}


@row
def b5_paced(ctx):
    """B5 real-time factor while viewers are served"""
    seconds = 2 if ctx.smoke else 5
    scenes = [("demo scene", ["0", "--demo"]), ("1,024-box grid (32 x 32)", GRID_1024)]
    if ctx.smoke:
        scenes = scenes[1:]
    for name, argv in scenes:
        counts = [64] if ctx.smoke else [8, 256]
        with Server([ctx.exe("bench_server")] + argv + ["--stats"]) as server:
            stats_after(server, 0)  # the simulation runs
            for k in counts:
                a, b = interleaved_dicts(ctx, lambda: rtf_with_viewers(ctx, server, k, seconds),
                                         lambda: rtf_alone(ctx, server, seconds))
                record("B5", "real-time factor, %s, %d viewers" % (name, k), a["rtf"], "no viewer", b["rtf"],
                       "≥ 0.99, every viewer served", lambda r, least=a["least"]: r >= 0.99 and least > 0,
                       "fewest replies of a viewer in %g s: %d; the %d viewers run on the same %d cores" %
                       (seconds + 2.5, a["least"], k, usable_cores()))


class Xvfb:
    """A private X server on a display number of its own (-displayfd)."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "800x800x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number)

    def close(self):
        self.proc.terminate()
        self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.close()


def unpaced(env):
    """The environment for a viewer that draws back to back and asks as fast
    as its server answers (rows that measure drawing or many replies)."""
    return dict(env, QUOREL_VIEWER_UNPACED="1")


TRACE = r"Debug : ([0-9.]+) images/s, ([0-9.]+) r\xe9ponses/s, (\d+) \xe9l\xe9ments"


def viewer_fps(ctx, x, port, elements, lines):
    """Median frames/s and replies/s of the viewer's trace lines once its list
    holds `elements` elements; the first such line is skipped (warm-up)."""
    with Proc([ctx.exe("viewer"), "127.0.0.1", str(port), "4"], env=unpaced(x.env)) as viewer:
        i = -1
        fps, rps = [], []
        while len(fps) < lines + 1:
            i, m = viewer.wait_line(TRACE, 60, start=i + 1)
            if int(m.group(3)) == elements:
                fps.append(float(m.group(1)))
                rps.append(float(m.group(2)))
    return {"fps": statistics.median(fps[1:]), "rps": statistics.median(rps[1:])}


def instanced_fps(ctx, x, port, seconds):
    return run([ctx.exe("bench_ref_instanced"), str(port), str(seconds)], env=x.env)["frames_per_second"]


@row
def b7_drawing(ctx):
    """B7 viewer frames/s under Xvfb against instanced drawing from memory"""
    # The smoke run stops at 10,000 boxes: 100,000 take minutes under llvmpipe.
    sizes = [1000, 10000] if ctx.smoke else [1000, 10000, 100000]
    with Xvfb() as x:
        for n in sizes:
            # A still grid: the server answers from the runs it gathered, so
            # that the machine's cores go to the viewer and its GL.
            server = Server([ctx.exe("bench_server"), str(n), "--span", "3", "--still"])
            with server:
                dump = os.path.join(ctx.tmp, "draw-%d.bin" % n)
                got = load(ctx, server.port, ("0", "-30", "8"), dump=dump, seconds=0.1)
                elements = int(got["records_per_reply"])
                with Server([ctx.exe("bench_ref_server"), "--file", dump, "--stall-after", "1"]) as stalled:
                    live, stall, ref = [], [], []
                    for _ in range(ctx.runs):
                        live.append(viewer_fps(ctx, x, server.port, elements, ctx.frames_lines))
                        ref.append(instanced_fps(ctx, x, server.port, ctx.frames_lines))
                        stall.append(viewer_fps(ctx, x, stalled.port, elements, ctx.frames_lines))
            a = statistics.median(r["fps"] for r in live)
            rps = statistics.median(r["rps"] for r in live)
            b = statistics.median(ref)
            c = statistics.median(r["fps"] for r in stall)
            record("B7", "frames/s, %d boxes, every reply a new list" % n, a,
                   "instanced arrays from memory, every transform uploaded every frame", b, "≥ 0.8",
                   lambda r: r >= 0.8,
                   "%d elements (with the ground); %.0f replies/s meanwhile, each uploaded once; against a server "
                   "that stalled after one reply (one upload, drawing alone): %.0f frames/s, %.2f" %
                   (elements, rps, c, c / b if b else 0))


@row
def b8_memory(ctx):
    """B8 resident memory"""
    first, many = (20, 200) if ctx.smoke else (100, 10000)
    with Xvfb() as x, Server([ctx.exe("bench_server"), "999", "--span", "3", "--stats"]) as server:
        with Proc([ctx.exe("viewer"), "127.0.0.1", str(server.port), "4"], env=unpaced(x.env)) as viewer:
            def rss_after(replies):
                i = 0
                while True:
                    i, s = stats_after(server, i + 1, 120)
                    if s["replies"] >= replies:
                        return viewer.rss_kib(), time.time()
            early, t0 = rss_after(first)
            late, t1 = rss_after(many)
            _, m = viewer.wait_line(TRACE, 30, start=len(viewer.lines))
        # The same viewer with no reply after its first: what the window and
        # GL alone do to resident memory over the same time.
        dump = os.path.join(ctx.tmp, "memory.bin")
        load(ctx, server.port, ("0", "-30", "8"), dump=dump, seconds=0.1)
        with Server([ctx.exe("bench_ref_server"), "--file", dump, "--stall-after", "1"]) as stalled, \
                Proc([ctx.exe("viewer"), "127.0.0.1", str(stalled.port), "4"], env=unpaced(x.env)) as idle:
            idle.wait_line(TRACE, 60)
            idle_early = idle.rss_kib()
            deadline = time.time() + (t1 - t0)
            i = 0
            while time.time() < deadline:
                i, _ = idle.wait_line(TRACE, 60, start=i + 1)
            idle_late = idle.rss_kib()
        # The same replies once the GL driver has settled: the viewer gets its
        # first replies, draws with no reply for a while (its driver's heap
        # grows for tens of seconds whatever the network does, then stops),
        # then gets the many more that are measured.
        settle = 2 if ctx.smoke else 45
        fed_argv = [ctx.exe("bench_ref_server"), "--file", dump, "--pause-after", str(first),
                    "--pause-for", str(settle), "--stall-after", str(first + many)]
        # With its rasterising threads (one heap each) cut to one, the
        # driver's heap settles to within a megabyte or so. A twin viewer,
        # started alongside, gets the first replies and no more: what it
        # moves meanwhile is the driver's own wander.
        one_thread = unpaced(dict(x.env, LP_NUM_THREADS="1"))
        twin_argv = [ctx.exe("bench_ref_server"), "--file", dump, "--stall-after", str(first)]
        with Server(fed_argv) as fed, Server(twin_argv) as stalled, \
                Proc([ctx.exe("viewer"), "127.0.0.1", str(fed.port), "4"], env=one_thread) as settled, \
                Proc([ctx.exe("viewer"), "127.0.0.1", str(stalled.port), "4"], env=one_thread) as twin:
            fed.wait_line(r"^resumed$", settle + 60)
            settled_early, twin_early = settled.rss_kib(), twin.rss_kib()
            fed.wait_line(r"^stalled$", 300)
            settled_late, twin_late = settled.rss_kib(), twin.rss_kib()
        client = run([ctx.exe("bench_client_rss"), str(server.port), str(first), str(many)])
    record("B8", "viewer RSS (MiB) after %d replies of %s records" % (many, m.group(3)), late / 1024.0,
           "after %d replies" % first, early / 1024.0, "growth ≤ 1 MiB", lambda r, g=late - early: g <= 1024,
           "growth %+d KiB in %.0f s; a viewer whose server stalled after one reply moved %+d KiB in the same time"
           " (GL driver heap, not replies)" % (late - early, t1 - t0, idle_late - idle_early))
    record("B8", "viewer RSS (MiB) after %d more replies of %s records, GL driver settled" % (many, m.group(3)),
           settled_late / 1024.0, "after %d replies and %d s of drawing (llvmpipe on one thread)" % (first, settle), settled_early / 1024.0,
           "growth ≤ 1 MiB", lambda r, g=settled_late - settled_early: g <= 1024,
           "growth %+d KiB; the same records, prebuilt; a twin viewer that got no more replies moved %+d KiB"
           " meanwhile" % (settled_late - settled_early, twin_late - twin_early))
    record("B8", "receive path alone (Client, no GL) RSS (MiB) after %d replies" % many,
           client["rss_many_kib"] / 1024.0, "after %d replies" % first, client["rss_first_kib"] / 1024.0,
           "growth ≤ 1 MiB", lambda r, g=client["rss_many_kib"] - client["rss_first_kib"]: g <= 1024,
           "growth %+d KiB; the fairer figure for what replies cost" % (client["rss_many_kib"] - client["rss_first_kib"]))

    counts = [1, 16, 64] if ctx.smoke else [1, 128, 256]
    rss = {}
    with Server([ctx.exe("bench_server")] + GRID_1024 + ["--stats"]) as server:
        for k in counts:
            with Proc([ctx.exe("bench_viewers"), str(server.port), str(k), "2"]) as viewers:
                viewers.wait_line(r"^ready$", 90)
                stats_after(server, len(server.lines))  # a second of serving all of them
                rss[k] = server.rss_kib()
                _, m = viewers.wait_line(r"^connections ", 60)
                reply = parse_pairs(viewers.lines[-1])["bytes_per_reply"]
    one, mid, top = counts
    slope = (rss[top] - rss[one]) / (top - one)
    slope_low = (rss[mid] - rss[one]) / (mid - one)
    bound = reply / 1024.0 + 64
    record("B8", "server RSS (MiB), 1,024-box grid, %d viewers" % top, rss[top] / 1024.0, "1 viewer",
           rss[one] / 1024.0, "linear, ≤ reply + 64 KiB a viewer",
           lambda r: slope <= bound and abs(slope - slope_low) <= 0.25 * bound,
           "%.0f KiB a viewer from 1 to %d, %.0f KiB from 1 to %d; a reply is %.0f KiB" %
           (slope, top, slope_low, mid, reply / 1024.0))


DEMO_PORT = 1500  # demo-server's port; it takes no other


class DemoServer(Proc):
    """demo-server, once it listens on DEMO_PORT. A demo-server that cannot
    listen ends at once with status 1 (another one, a test's, holds the
    port): it is started again until the port is free, for up to a minute."""

    def __init__(self, ctx):
        deadline = time.time() + 60
        while True:
            super().__init__([ctx.exe("demo-server")])
            if self._listening(deadline):
                return
            self.close()
            if time.time() > deadline:
                raise RuntimeError("port %d stayed in use" % DEMO_PORT)
            time.sleep(0.5)

    def _listening(self, deadline):
        import socket
        while time.time() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                socket.create_connection(("127.0.0.1", DEMO_PORT), timeout=1).close()
                # Connected while ours still runs: it is ours that listens
                # (a process already holding the port would have made ours end).
                return self.proc.poll() is None
            except OSError:
                time.sleep(0.05)
        return False


def cpu_seconds(pid):
    """User and system CPU seconds of the process so far, all its threads."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resting_demo(ctx, x, demo, env, seconds):
    """Cores the viewer, demo-server and Xvfb used over `seconds` trace lines
    of a viewer watching the resting demo, and the viewer's frames/s and
    replies/s meanwhile (medians of its trace lines)."""
    with Proc([ctx.exe("viewer"), "127.0.0.1", str(DEMO_PORT), "4"], env=env) as viewer:
        i, _ = viewer.wait_line(TRACE, 60)  # the first second: start-up
        pids = (viewer.proc.pid, demo.proc.pid, x.proc.pid)
        before, t0 = [cpu_seconds(p) for p in pids], time.time()
        fps, rps = [], []
        for _ in range(seconds):
            i, m = viewer.wait_line(TRACE, 60, start=i + 1)
            fps.append(float(m.group(1)))
            rps.append(float(m.group(2)))
        after, t1 = [cpu_seconds(p) for p in pids], time.time()
    cores = [(b - a) / (t1 - t0) for a, b in zip(before, after)]
    return {"cores": cores[0] + cores[1], "xvfb": cores[2], "fps": statistics.median(fps),
            "rps": statistics.median(rps)}


@row
def b11_resting(ctx):
    """B11 what a viewer of the resting demo costs, and how soon a camera change is asked for"""
    seconds = 2 if ctx.smoke else 10
    trials = 5 if ctx.smoke else 30
    frame_ms = 1000.0 / 60
    with Xvfb() as x, DemoServer(ctx) as demo:
        a, b = interleaved_dicts(ctx, lambda: resting_demo(ctx, x, demo, x.env, seconds),
                                 lambda: resting_demo(ctx, x, demo, unpaced(x.env), seconds))
        lat = []
        for _ in range(ctx.runs):
            with Server([ctx.exe("bench_camera_latency"), str(DEMO_PORT), ctx.exe("viewer"), str(trials)],
                        env=x.env) as proxy, \
                    Proc([ctx.exe("viewer"), "127.0.0.1", str(proxy.port)], env=x.env):
                _, m = proxy.wait_line(r"^latency_median_ms ", 120)
                lat.append(parse_pairs(proxy.lines[-1]))
    record("B11", "cores used by viewer and demo-server, demo at rest, over %d s" % seconds, a["cores"],
           "the same viewer drawing and asking back to back (QUOREL_VIEWER_UNPACED)", b["cores"],
           "≤ 0.6 of a core", lambda r, c=a["cores"]: c <= 0.6,
           "Xvfb meanwhile %.2f of a core (%.2f back to back); under Xvfb, no vertical sync" %
           (a["xvfb"], b["xvfb"]))
    record("B11", "frames/s drawn, the same run", a["fps"], "back to back", b["fps"],
           "≤ 60 (the display's rate)", lambda r, f=a["fps"]: f <= 61,
           "a frame that would show what the last one showed is skipped")
    record("B11", "requests/s, the same run", a["rps"], "back to back", b["rps"], "≤ 61 (a frame's, or one a second)",
           lambda r, q=a["rps"]: q <= 62, "one request outstanding at most, a reply each")
    median = statistics.median(r["latency_median_ms"] for r in lat)
    worst = max(r["latency_max_ms"] for r in lat)
    record("B11", "ms from a camera change to the request that carries it, demo scene (median)", median,
           "one frame period at 60 frames/s", frame_ms, "≤ 1", lambda r: r <= 1.0,
           "left button held (xdotool), pointer moved by 4 pixels %d times a run; the longest %.2f ms" %
           (trials, worst))


SCENE_MODELS = 3000  # the large world: 3,000 models of two shapes each


def scene_grid(ctx, models):
    """Writes the grid world of `models` models (two shapes each) into the
    run's folder; returns its path."""
    path = os.path.join(ctx.tmp, "grid%d.sdf" % models)
    if not os.path.exists(path):
        subprocess.run([ctx.exe("bench_scene_load"), "grid", str(models), path], check=True)
    return path


@row
def s1_scene_load(ctx):
    """S1 seconds to load a world file, against libsdformat's own parse"""
    models = 300 if ctx.smoke else SCENE_MODELS
    path = scene_grid(ctx, models)
    exe = ctx.exe("bench_scene_load")
    a, b = interleaved_dicts(ctx, lambda: run([exe, "load", path], timeout=900),
                             lambda: run([exe, "parse", path], timeout=900))
    if a["bodies"] != models:
        raise RuntimeError("%d bodies built, not %d" % (a["bodies"], models))
    record("S1", "seconds to load a %d-model world file (%d shapes) and build it on libquorel" % (models, 2 * models),
           a["seconds"], "sdf::Root::Load of the same file", b["seconds"],
           "≤ 1.5 (building adds at most half of parsing)", lambda r: r <= 1.5,
           "of which reading libsdformat's DOM (its parse included) %.3f s, building on the library %.3f s" %
           (a["read"], a["build"]))


@row
def s2_scene_rtf(ctx):
    """S2 real-time factor of quorel-serve running a large world file"""
    models = 300 if ctx.smoke else SCENE_MODELS
    seconds = 2 if ctx.smoke else 4
    path = scene_grid(ctx, models)

    def measure():
        argv = [ctx.exe("quorel-serve"), path, "--port", "0", "--bind", "127.0.0.1", "--debug", "3"]
        with Server(argv, timeout=900) as server:
            figures = []
            at = len(server.lines)
            while len(figures) < seconds + 1:
                at, m = server.wait_line(r"real-time factor ([0-9.]+)", 60, start=at)
                figures.append(float(m.group(1)))
                at += 1
        return {"rtf": statistics.median(figures[1:])}

    a = statistics.median(measure()["rtf"] for _ in range(ctx.runs))
    record("S2", "real-time factor, %d-model world file (%d shapes), first %d s once loaded" % (
        models, 2 * models, seconds), a, "the factor asked (the file's, 1)", 1.0, "≥ 0.99",
           lambda r: r >= 0.99, "the median of the once-a-second figures after the first; the models "
           "rest on the ground, awake until they fall asleep")


MESH_LINKS = 60  # a robot of 60 links, each drawn by a mesh file of its own


@row
def m1_mesh_load(ctx):
    """M1 seconds to load a 60-link robot's mesh files, against Assimp reading them alone"""
    exe = ctx.exe("bench_mesh_load")
    if not exe:
        missing("M1", "seconds to load a robot's mesh files", "needs bench_mesh_load (the mesh library)")
        return
    folder = os.path.join(ctx.tmp, "meshes")
    os.makedirs(folder, exist_ok=True)
    subprocess.run([exe, "write", folder, str(MESH_LINKS)], check=True)
    a, b = interleaved_dicts(ctx, lambda: run([exe, "library", folder]), lambda: run([exe, "assimp", folder]))
    if a["triangles"] != b["triangles"] or a["files"] != MESH_LINKS:
        raise RuntimeError("%d triangles in %d files loaded, Assimp read %d" % (a["triangles"], a["files"], b["triangles"]))
    record("M1", "seconds to load a %d-link robot's mesh files (%d triangles; STL and millimetre COLLADA)" % (
        MESH_LINKS, a["triangles"]), a["seconds"], "Assimp::Importer::ReadFile of the same files, same steps",
           b["seconds"], "≤ 1.25 (checked reads, transforms, bounds and ids add at most a quarter)",
           lambda r: r <= 1.25, "each file read once into the cache, every file distinct")


@row
def j1_joint_fidelity(ctx):
    """J1 joint fidelity against closed forms, beside bare ODE, MuJoCo and Bullet"""
    exe = ctx.exe("bench_fidelity_joints")
    f = run([exe])  # deterministic: one run is the figure
    peer = lambda v: "n/a (not installed)" if v < 0 else "%.3g %%" % (100 * v)
    cases = [
        ("slider", "1ms", "slider on a 30° incline, travel after 1 s against g sin θ t²/2, step 1 ms", 0.002),
        ("slider", "10ms", "slider on a 30° incline, travel after 1 s against g sin θ t²/2, step 0.01 s", 0.015),
        ("conical", "1ms", "conical ball-joint pendulum (1 m, 0.8 rad), period against 2π √(L cos a / g), step 1 ms",
         0.01),
        ("conical", "10ms", "conical ball-joint pendulum (1 m, 0.8 rad), period against 2π √(L cos a / g), step "
         "0.01 s", 0.01),
    ]
    for name, step, figure, target in cases:
        ours, ode = f["%s_ours_%s" % (name, step)], f["%s_ode_%s" % (name, step)]
        record("J1", figure + " (relative error)", ours, "bare ODE, its default solver (dWorldQuickStep, 20 iterations)",
               ode, "error ≤ %g %%" % (100 * target), lambda r, v=ours, t=target: 0 <= v <= t,
               "MuJoCo %s, Bullet %s (the peers' figures, not binding)%s" % (
                   peer(f["%s_mujoco_%s" % (name, step)]), peer(f["%s_bullet_%s" % (name, step)]),
                   "; semi-implicit Euler's first-order error, h / t, for every engine" if name == "slider" else
                   "; the library steps a jointed island with the exact solver; bare ODE's iterative one leaves "
                   "the tension short at 0.01 s and the cone shrinks (the exact stepper on bare ODE: 0.5 %)" if step == "10ms" else ""))


MESH_ROBOTS = 10  # robots drawn at once, each of MESH_LINKS mesh links


def mesh_viewer_fps(ctx, x, folder, lines):
    """Median frames/s of the viewer against bench_mesh_server once every
    mesh has been asked for; the two trace lines after that are skipped
    (the meshes arrive and are uploaded meanwhile)."""
    with Server([ctx.exe("bench_mesh_server"), folder, str(MESH_ROBOTS)]) as server, \
            Proc([ctx.exe("viewer"), "127.0.0.1", str(server.port), "4"], env=unpaced(x.env)) as viewer:
        server.wait_line(r"^asked (\d+)", 120)
        i = len(viewer.lines) - 1
        fps = []
        while len(fps) < lines + 2:
            i, m = viewer.wait_line(TRACE, 60, start=i + 1)
            if int(m.group(3)) == MESH_ROBOTS * MESH_LINKS:
                fps.append(float(m.group(1)))
    return statistics.median(fps[2:])


@row
def m2_mesh_drawing(ctx):
    """M2 viewer frames/s with robots of mesh links, against the same triangles drawn from memory"""
    if not ctx.exe("bench_mesh_server") or not ctx.exe("bench_ref_meshes"):
        missing("M2", "frames/s with robots of mesh links", "needs bench_mesh_server and bench_ref_meshes")
        return
    folder = os.path.join(ctx.tmp, "mesh-links")
    os.makedirs(folder, exist_ok=True)
    subprocess.run([ctx.exe("bench_mesh_load"), "write", folder, str(MESH_LINKS)], check=True)
    with Xvfb() as x:
        live, ref, triangles = [], [], 0
        for _ in range(ctx.runs):
            live.append(mesh_viewer_fps(ctx, x, folder, ctx.frames_lines))
            r = run([ctx.exe("bench_ref_meshes"), folder, str(MESH_ROBOTS), str(ctx.frames_lines)], env=x.env)
            ref.append(r["frames_per_second"])
            triangles = int(r["triangles"])
    record("M2", "frames/s, %d robots of %d mesh links (%d triangles a frame)" % (MESH_ROBOTS, MESH_LINKS, triangles),
           statistics.median(live), "the same triangles drawn from memory (client arrays, same light)",
           statistics.median(ref), "≥ 0.8", lambda r: r >= 0.8,
           "meshes fetched from a scripted server, each once, one display list a mesh shared by its %d elements"
           % MESH_ROBOTS)


PAGE_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "web", "page")


class WebServer(Proc):
    """quorel-serve with its web endpoint: waits for 'web port P'."""

    def __init__(self, argv, timeout=300):
        super().__init__(argv)
        try:
            self.port = int(self.wait_line(r"^web port (\d+)", timeout)[1].group(1))
        except Exception:
            self.close()
            raise


@row
def b10_page(ctx):
    """B10 page frames/s in headless Chromium (SwiftShader)"""
    serve = ctx.exe("bench_web_server")
    reference = os.path.join(ctx.build, "web", "page", "bundle", "reference.html")
    fps = os.path.join(PAGE_DIR, "bench", "fps.mjs")
    node = shutil.which("node")
    if not serve or not node or not os.path.exists(reference):
        # A build without the web endpoint or without the page's npm
        # packages has nothing to measure here.
        missing("B10", "page frames/s", "needs bench_web_server (the web endpoint), node and the reference page "
                "(web/page's npm packages)")
        return
    sizes = [1000] if ctx.smoke else [1000, 10000]
    seconds = "1" if ctx.smoke else "3"
    # The update rate: above what the page draws, so that the page and not
    # the server's pace sets the figure; at 10,000 boxes (5 MB of JSON an
    # update) the default 30 a second, as the endpoint falls behind beyond
    # it (bench/FINDINGS.md).
    rates = {1000: 60, 10000: 30}
    for n in sizes:
        def product():
            with WebServer([serve, str(n), str(rates[n])]) as server:
                return run([node, fps, "page", "http://127.0.0.1:%d/" % server.port, str(n), seconds], timeout=600)

        a, b = interleaved_dicts(ctx, product,
                                 lambda: run([node, fps, "reference", reference, str(n), seconds], timeout=600))
        record("B10", "page frames/s, %d falling boxes, served by the web endpoint" % n, a["frames_per_second"],
               "the same boxes moved in memory, same drawing", b["frames_per_second"], "≥ 0.8", lambda r: r >= 0.8,
               "%.1f scene updates/s applied meanwhile (%d a second sent at most)" % (a["updates_per_second"], rates[n]))


NATS_SIZES = (1, 100, 1000, 10000)  # bodies' worth of records, RECORD_BYTES each


@row
def n1_nats_round_trip(ctx):
    """N1 a message's round trip through NATS on loopback, median and 99th percentile"""
    exe = ctx.exe("bench_nats_round_trip")
    if not exe:
        missing("N1", "round trip through NATS", "needs bench_nats_round_trip (libnats-dev)")
        return
    for bodies in NATS_SIZES[:2] if ctx.smoke else NATS_SIZES:
        size = bodies * RECORD_BYTES
        rounds = 30 if ctx.smoke else (300 if bodies < 10000 else 100)
        measure = lambda mode: run([exe, mode, str(size), str(rounds)], timeout=600)
        a, b = interleaved_dicts(ctx, lambda: measure("nats"), lambda: measure("raw"))
        tcp = measure("tcp")
        what = "%d bytes (%s)" % (size, "one body's record" if bodies == 1 else "%d bodies' records" % bodies)
        pieces = " in pieces of the server's 1 MiB" if size > (1 << 20) - 40 else ""
        for key, name in (("median_us", "median"), ("p99_us", "99th percentile")):
            record("N1", "round trip through NATS on loopback, µs, %s, %s" % (what, name), a[key],
                   "the same through the C client alone (no publishing queue)", b[key], "reported",
                   lambda r: True, "publisher's queue and thread, envelope%s; a loopback TCP echo of the same "
                   "bytes: %s µs" % (pieces, fmt(tcp[key])))


@row
def r1_relay(ctx):
    """R1 replies/s from a relay against the world's own server; the publisher's bytes with four relays against one"""
    exe = ctx.exe("bench_relay")
    if not exe:
        missing("R1", "replies/s from a relay", "needs bench_relay (libnats-dev)")
        return
    seconds = "1" if ctx.smoke else "3"
    for n in [4, 1000] if ctx.smoke else [4, 1000, 10000]:
        runs = [run([exe, "replies", str(n), seconds], timeout=600) for _ in range(ctx.runs)]
        ratio = statistics.median(r["relay_replies_per_second"] / r["direct_replies_per_second"] for r in runs)
        record("R1", "replies/s from a relay, N = %d, all in view" % n,
               statistics.median(r["relay_replies_per_second"] for r in runs),
               "the world's own server, in turns in the same interval",
               statistics.median(r["direct_replies_per_second"] for r in runs), "≥ 0.8", lambda r: r >= 0.8,
               "%d records a reply; world, publisher, nats-server, relay and viewer on this machine"
               % runs[0]["records_per_reply"], ratio=ratio)
    n = 300
    four, one = interleaved_dicts(ctx, lambda: run([exe, "bytes", str(n), seconds, "4"], timeout=600),
                                  lambda: run([exe, "bytes", str(n), seconds, "1"], timeout=600))
    record("R2", "bytes/s the simulation host sends, %d boxes falling, four relays" % n, four["bytes_per_second"],
           "the same with one relay", one["bytes_per_second"], "≤ 1.1", lambda r: r <= 1.1,
           "%d and %d states sent: NATS, not the host, copies them to each relay"
           % (four["states"], one["states"]))


if __name__ == "__main__":
    sys.exit(main())
