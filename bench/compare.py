#!/usr/bin/env python3
"""Compares runs of the benchmark table before and after a change.

Usage: bench/compare.py 'BEFORE_GLOB' 'AFTER_GLOB'
  e.g. bench/compare.py '/tmp/before-*.md' '/tmp/after-*.md'

Each file is a table written by bench/run.py --out (one run a row, say,
--runs 1, five files a side). For every row that both sides hold, the
ratio's median after is set against the lowest and highest of the runs
before: a row is a regression when its median after falls below the lowest
before, or, for a row whose target reads '≤' (better lower), above the
highest. Prints a Markdown table.
"""
import glob
import re
import statistics
import sys


def rows(path):
    """{(key, figure): (ratio, target)} of one table."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) < 9 or not re.match(r"^[A-Z]\d+$", cells[0]):
                continue
            try:
                out[(cells[0], cells[1])] = (float(cells[5]), cells[6])
            except ValueError:
                continue  # a row not run
    return out


def side(pattern):
    tables = [rows(p) for p in sorted(glob.glob(pattern))]
    found = {}
    for t in tables:
        for k, (ratio, target) in t.items():
            found.setdefault(k, ([], target))[0].append(ratio)
    return len(tables), found


def order(key):
    letter, number = key[0][0], int(key[0][1:])
    return (letter != "B", number, key[1])


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    nb, before = side(sys.argv[1])
    na, after = side(sys.argv[2])
    if nb == 0 or na == 0:
        print("compare: no table matches %s" % (sys.argv[1] if nb == 0 else sys.argv[2]), file=sys.stderr)
        return 2
    print("| # | Figure | before: lowest – highest, median (%d runs) | after: median (%d runs) | |" % (nb, na))
    print("|---|---|---|---|---|")
    for k in sorted(set(before) & set(after), key=order):
        b, target = before[k]
        a = after[k][0]
        lower = "≤" in target
        med = statistics.median(a)
        bad = med > max(b) if lower else med < min(b)
        print("| %s | %s | %.3g – %.3g, %.3g | %.3g | %s%s |" %
              (k[0], k[1], min(b), max(b), statistics.median(b), med, "regression" if bad else "within",
               ", better lower" if lower else ""))
    for name, only in (("before", set(before) - set(after)), ("after", set(after) - set(before))):
        if only:
            print("\nOnly %s: %s" % (name, "; ".join("%s %s" % k for k in sorted(only, key=order))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
