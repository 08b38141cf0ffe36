#!/usr/bin/env python3
"""Compares two kelvo_daemon executables on echo over HTTP, in alternating rounds.

Runs of the same daemon vary by about 15 % from one minute to the next, more
than most changes to it cost. Both daemons run side by side, each in its own
private namespace as in run_bench.py, and wrk (echo.lua) drives one at a time
at 1, 4 and 15 keep-alive connections. Each round runs OLD and NEW back to
back, in an order that alternates from round to round, so that a drift of
the machine falls on both alike. Prints, per number of connections, the
median req/s and latencies of each and the ratio new/old: of the medians, and
the median, lowest and highest of the per-round ratios.

Usage: ab_daemon.py OLD NEW [--rounds N] [--seconds S]. OLD and NEW are
kelvo_daemon executables, best built in Release. Exits non-zero on any error
(a wrong echo answer, a daemon that does not start, a missing trace line).
"""

import argparse
import os
import statistics
import sys

import run_bench
from run_bench import BenchError


class Subject(run_bench.DaemonServer):
    def __init__(self, executable, label):
        super().__init__(executable)
        self.label = "%s (%s)" % (label, executable)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--seconds", type=int, default=2)
    args = parser.parse_args()
    if not run_bench.harness.namespaces_available():
        raise BenchError("user and mount namespaces are not available here; "
                         "the daemon's files live under /home/ur")

    old = Subject(os.path.abspath(args.old), "old")
    new = Subject(os.path.abspath(args.new), "new")
    runs = {(s, c): [] for s in (old, new) for c in run_bench.CONNECTIONS}
    try:
        for subject in (old, new):
            subject.start()
        for round_no in range(args.rounds):
            for c in run_bench.CONNECTIONS:
                order = (old, new) if round_no % 2 == 0 else (new, old)
                for subject in order:
                    proc = run_bench.start_wrk(subject, c, args.seconds)
                    runs[(subject, c)].append(run_bench.finish_wrk(proc, subject, c))
        # Every answered call must have left its trace line behind.
        for subject in (old, new):
            answered = sum(r["answered"] for c in run_bench.CONNECTIONS for r in runs[(subject, c)])
            if subject.trace_lines() < answered:
                raise BenchError("%s traced %d of %d calls"
                                 % (subject.label, subject.trace_lines(), answered))
    finally:
        for subject in (old, new):
            subject.stop()

    print("echo, new/old; wrk %d s per run, %d rounds, order alternating; %d CPUs"
          % (args.seconds, args.rounds, os.cpu_count()))
    print("old: %s" % args.old)
    print("new: %s" % args.new)
    print()
    print("| connections | old | new | ratio of medians | per-round ratio: median [min, max] |")
    print("|---|---|---|---|---|")
    for c in run_bench.CONNECTIONS:
        figures = {}
        for subject in (old, new):
            figures[subject] = {key: statistics.median(r[key] for r in runs[(subject, c)])
                                for key in ("rps", "p50_us", "p99_us")}
        paired = [n["rps"] / o["rps"] for o, n in zip(runs[(old, c)], runs[(new, c)])]
        print("| %d | %s | %s | %.3f | %.3f [%.3f, %.3f] |" % (
            c, run_bench.fmt_echo(figures[old]), run_bench.fmt_echo(figures[new]),
            figures[new]["rps"] / figures[old]["rps"], statistics.median(paired),
            min(paired), max(paired)))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as e:
        print("ab_daemon: error: %s" % e, file=sys.stderr)
        sys.exit(1)
