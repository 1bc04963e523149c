#!/usr/bin/env python3
"""Compares two builds of one Google Benchmark program: both binaries run at
the same time on one processor core, so the scheduler interleaves them finely
and both meet the same machine speed, and each benchmark's CPU time is taken
per process. On machines whose speed moves from minute to minute this reads
a binary against itself within a few per cent, where runs one after another
can differ by half.

    tools/compare_bench.py OLD NEW [--core N] [--rounds R] [--min-time S]
                           [--filter REGEX]

Prints, per benchmark, the median over the rounds of NEW's CPU time over
OLD's (below 1: NEW is faster) and each round's ratio. Which binary starts
first alternates between rounds.
"""

import argparse
import json
import statistics
import subprocess
import sys


def run_pair(old, new, core, min_time, flt, new_first):
    order = [("new", new), ("old", old)] if new_first else [("old", old), ("new", new)]
    procs = {}
    for tag, binary in order:
        procs[tag] = subprocess.Popen(
            ["taskset", "-c", str(core), binary, f"--benchmark_filter={flt}",
             f"--benchmark_min_time={min_time}", "--benchmark_format=json"],
            stdout=subprocess.PIPE, text=True)
    times = {}
    for tag, proc in procs.items():
        out, _ = proc.communicate()
        if proc.returncode != 0:
            sys.exit(f"compare_bench: the {tag} binary exited with {proc.returncode}")
        try:
            report = json.loads(out)
        except json.JSONDecodeError:
            sys.exit(f"compare_bench: the {tag} binary ran no benchmark matching {flt!r}")
        times[tag] = {b["name"]: b["cpu_time"] for b in report["benchmarks"] if "error_occurred" not in b}
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--core", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--min-time", type=float, default=1.0)
    parser.add_argument("--filter", default=".")
    args = parser.parse_args()
    if args.rounds < 1:
        sys.exit("compare_bench: --rounds must be at least 1")
    ratios = {}
    for r in range(args.rounds):
        times = run_pair(args.old, args.new, args.core, args.min_time, args.filter, r % 2 == 1)
        for name, old_time in times["old"].items():
            if name in times["new"] and old_time > 0:
                ratios.setdefault(name, []).append(times["new"][name] / old_time)
    if not ratios:
        sys.exit("compare_bench: no benchmark ran in both binaries")
    width = max(len(n) for n in ratios)
    for name, values in ratios.items():
        print(f"{name:{width}s}  {statistics.median(values):.3f}  " + " ".join(f"{v:.3f}" for v in values))


if __name__ == "__main__":
    main()
