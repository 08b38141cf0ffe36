#!/usr/bin/env python3
"""Runs every kelvo_daemon benchmark and prints one table of ratios.

Each figure is set against a baseline measured in the same run on the same
machine, so that the ratios hold where the absolute figures wander:

1. echo over HTTP on loopback (wrk and echo.lua) at 1, 4 and 15 keep-alive
   connections: the shipped daemon against a bare server on the same library,
   Python's xmlrpc.server and XmlRpc++;
2. Decrypter::decrypt against memcpy into a fresh string;
3. ReadOnlyFile::read of a page-cached file, plain and scrambled, against
   read(2);
4. Config::Load against RapidJSON parsing the same bytes from memory;
5. the request guard's checkCallXml against the library's processCall of the
   same echo call, in process, with a short and a 64 KiB string: a ratio of
   times, so lower is better;
6. the daemon's resident memory, idle and after many calls, against the bare
   server's.

Only the ratios that this project's code decides carry a target (TARGETS),
a lower bound for the rates and an upper bound for the times; the others are
information.

Usage: run_bench.py --build-dir DIR [--smoke]. DIR holds the Release build
with -DKELVO_BENCH=ON. --smoke runs every row for a fraction of a second, with
small sizes, to keep the benchmark code working; its figures mean nothing and
its targets are not checked. Exits non-zero on any error (a wrong echo answer,
a server that does not start, a benchmark that fails its own check) and, in a
full run, when a target is missed; the last line names the missed targets or
says that all were met.
"""

import argparse
import json
import math
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402

ECHO_SCRIPT = os.path.join(BENCH_DIR, "echo.lua")
CONNECTIONS = (1, 4, 15)

FULL = {
    "wrk_seconds": 2, "rounds": 5,
    "gbench_args": ["--benchmark_min_time=0.5", "--benchmark_repetitions=5",
                    "--benchmark_enable_random_interleaving=true",
                    "--benchmark_report_aggregates_only=true"],
    "decrypt_mib": 64, "file_mib": 256, "config_mib": 16, "rss_calls": 100_000,
}
SMOKE = {
    "wrk_seconds": 1, "rounds": 1,
    "gbench_args": ["--benchmark_min_time=0.01"],
    "decrypt_mib": 4, "file_mib": 8, "config_mib": 1, "rss_calls": 2_000,
}

class Target:
    """A bound on a row's ratio: at least `bound` for a ratio of rates (higher
    is better), at most `bound` for a ratio of times (lower is better)."""

    def __init__(self, bound, at_most=False):
        self.bound = bound
        self.at_most = at_most

    def missed(self, ratio):
        return ratio > self.bound if self.at_most else ratio < self.bound

    def __str__(self):
        return "%s %g" % ("≤" if self.at_most else "≥", self.bound)

    def miss_text(self, ratio):
        return "%.2f %s %g" % (ratio, ">" if self.at_most else "<", self.bound)


# The figures that this project's code decides: the daemon against a bare
# server on the same library (at every number of connections), each utility
# against what it is built on, and the request guard's time against the
# library's own handling of the same call. Every other row is information,
# for the reason INFO_NOTE gives under the table.
TARGETS = {
    "daemon/bare": Target(0.95),
    "decrypt": Target(0.5),
    "read plain": Target(0.7),
    "read scrambled": Target(0.5),
    # Was 0.7 when Config::Load parsed numbers as its baseline does (ratio
    # about 1.0). Converting every number literal with correct rounding put
    # the ratio at 0.65 to 0.74 over repeated runs on an 8-CPU machine.
    "Config::Load": Target(0.6),
    "guard/processCall": Target(0.4, at_most=True),
}
INFO_NOTE = ("Rows marked info carry no target: the daemon must serve through xmlrpc-c, so its "
             "ratio to other XML-RPC servers is set by that library, and its resident memory is "
             "nearly all the library's own (see the bare server).")


class BenchError(Exception):
    """A run that gives no figure: the whole benchmark fails."""


# --------------------------------------------------------------------------
# Servers

class Server:
    """One echo server process on a free loopback port."""

    def __init__(self, key, label, command):
        self.key = key
        self.label = label
        self.command = command
        self.port = harness.free_port()
        self.proc = None
        self.stderr = tempfile.TemporaryFile()

    def start(self):
        try:
            self.proc = subprocess.Popen(self.command + [str(self.port)], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=self.stderr)
        except OSError as e:
            raise BenchError("%s did not start: %s" % (self.label, e)) from None
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            self.check_alive()
            if harness.port_open(self.port):
                return
            time.sleep(0.02)
        raise BenchError("%s did not start listening on port %d" % (self.label, self.port))

    def check_alive(self):
        if self.proc.poll() is not None:
            self.stderr.seek(0)
            raise BenchError("%s exited with status %s: %s" % (
                self.label, self.proc.returncode, self.stderr.read().decode(errors="replace")))

    def pid(self):
        return self.proc.pid

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()


class DaemonServer:
    """The shipped daemon, in the end-to-end tests' private namespace."""

    key = "daemon"
    label = "kelvo_daemon"

    def __init__(self, executable):
        self.daemon = harness.Daemon(executable)
        self.port = self.daemon.port

    def start(self):
        self.daemon.start()
        try:
            self.daemon.wait_serving()
        except AssertionError as e:
            raise BenchError("kelvo_daemon did not start: %s" % e) from None

    def check_alive(self):
        if not self.daemon.alive():
            raise BenchError("kelvo_daemon exited with status %s; log: %r" % (
                self.daemon.proc.returncode, self.daemon.log_text()))

    def pid(self):
        return self.daemon.proc.pid

    def trace_lines(self):
        return self.daemon.stdout().count(b"\n")

    def stop(self):
        # SIGTERM ends the daemon by the signal's default action.
        self.daemon.close()


def make_servers(build_dir, with_daemon):
    servers = []
    if with_daemon:
        servers.append(DaemonServer(os.path.join(build_dir, "daemon", "kelvo_daemon")))
    servers += [
        Server("bare", "bare xmlrpc-c server", [os.path.join(build_dir, "bench", "bare_echo_server")]),
        Server("python", "Python xmlrpc.server",
               [sys.executable, os.path.join(BENCH_DIR, "python_echo_server.py")]),
        Server("xmlrpcpp", "XmlRpc++ server", [os.path.join(build_dir, "bench", "xmlrpcpp_echo_server")]),
    ]
    return servers


def rss_kib(pid):
    try:
        return harness.rss_kib(pid)
    except AssertionError as e:
        raise BenchError(str(e)) from None


# --------------------------------------------------------------------------
# wrk

def start_wrk(server, connections, seconds, limit=0):
    threads = min(connections, 4)
    command = ["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds, "--timeout", "5s",
               "-s", ECHO_SCRIPT, "http://127.0.0.1:%d/RPC2" % server.port]
    if limit:
        command += ["--", str(limit)]
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def finish_wrk(proc, server, connections):
    out, err = proc.communicate()
    what = "wrk against %s at %d connection(s)" % (server.label, connections)
    if proc.returncode != 0:
        raise BenchError("%s failed (%d): %s" % (what, proc.returncode, err.decode(errors="replace")))
    lines = [l for l in out.decode().splitlines() if l.startswith("KELVO_RESULT ")]
    if len(lines) != 1:
        raise BenchError("%s printed no result: %s" % (what, out.decode(errors="replace")))
    result = json.loads(lines[0][len("KELVO_RESULT "):])
    if result["wrong"]:
        raise BenchError("%s: %d wrong answer(s), the first: %r"
                         % (what, result["wrong"], result["first_wrong"]))
    errors = {k: result[k] for k in ("connect_errors", "read_errors", "write_errors",
                                     "status_errors", "timeouts") if result[k]}
    if errors:
        raise BenchError("%s: socket or HTTP errors %s" % (what, errors))
    if result["requests"] == 0:
        raise BenchError("%s: no answer at all" % what)
    server.check_alive()
    result["rps"] = result["requests"] / (result["duration_us"] / 1e6)
    return result


def run_echo(servers, settings, smoke):
    """Per (server key, connections): median req/s, p50 and p99 over the rounds."""
    samples = {(s.key, c): [] for c in CONNECTIONS for s in servers}
    if smoke:
        # All servers at once, one second for each number of connections. Not
        # all numbers at once: the xmlrpc-c servers take 15 connections at most.
        for c in CONNECTIONS:
            procs = [(s, start_wrk(s, c, settings["wrk_seconds"])) for s in servers]
            for s, proc in procs:
                samples[(s.key, c)].append(finish_wrk(proc, s, c))
    else:
        for round_no in range(settings["rounds"]):
            for c in CONNECTIONS:
                # Rotate the order so that no server always runs first or last.
                shift = round_no % len(servers)
                for s in servers[shift:] + servers[:shift]:
                    proc = start_wrk(s, c, settings["wrk_seconds"])
                    samples[(s.key, c)].append(finish_wrk(proc, s, c))
    return {key: {"rps": statistics.median(r["rps"] for r in runs),
                  "p50_us": statistics.median(r["p50_us"] for r in runs),
                  "p99_us": statistics.median(r["p99_us"] for r in runs)}
            for key, runs in samples.items()}


def make_calls(server, calls, expected_rps):
    """Makes about `calls` echo calls over 4 connections; returns how many wrk saw answered."""
    seconds = max(1, math.ceil(2.5 * calls / max(expected_rps, 1.0)))
    proc = start_wrk(server, 4, seconds, limit=calls)
    result = finish_wrk(proc, server, 4)
    if result["answered"] < calls:
        raise BenchError("%s answered %d of %d calls in %d s"
                         % (server.label, result["answered"], calls, seconds))
    return result["answered"]


def run_memory(build_dir, with_daemon, settings, echo):
    """RSS (KiB) of a fresh daemon and a fresh bare server, idle and after the calls."""
    calls = settings["rss_calls"]
    measured = {}
    subjects = [s for s in make_servers(build_dir, with_daemon) if s.key in ("daemon", "bare")]
    for server in subjects:
        try:
            server.start()
            time.sleep(0.2)
            idle = rss_kib(server.pid())
            make_calls(server, calls, echo[(server.key, 4)]["rps"])
            time.sleep(0.2)
            after = rss_kib(server.pid())
            server.check_alive()
            if server.key == "daemon":
                traced = server.trace_lines()
                if traced < calls:
                    raise BenchError("kelvo_daemon traced %d of %d calls" % (traced, calls))
            measured[server.key] = (idle, after)
        finally:
            server.stop()
    return measured


# --------------------------------------------------------------------------
# Google Benchmark programs

SECONDS_PER_UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def bytes_per_second(entry):
    return entry["bytes_per_second"]


def seconds_per_iteration(entry):
    return entry["real_time"] * SECONDS_PER_UNIT[entry["time_unit"]]


def run_gbench(program, args, settings, figure=bytes_per_second):
    """Per benchmark name (up to its first '/'): the median of `figure` over
    the repetitions."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        command = [program] + args + settings["gbench_args"] + [
            "--benchmark_out=%s" % out.name, "--benchmark_out_format=json"]
        proc = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        if proc.returncode != 0:
            raise BenchError("%s failed (%d): %s" % (os.path.basename(program), proc.returncode,
                                                     proc.stderr.decode(errors="replace")))
        report = json.load(out)
    per_name = {}
    medians = {}
    for b in report["benchmarks"]:
        if b.get("error_occurred"):
            raise BenchError("%s: %s" % (b["name"], b.get("error_message", "error")))
        name = b["run_name"].split("/")[0]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = figure(b)
        else:
            per_name.setdefault(name, []).append(figure(b))
    for name, values in per_name.items():
        medians.setdefault(name, statistics.median(values))
    return medians


# --------------------------------------------------------------------------
# The table

def fmt_rate(bytes_per_second):
    return "%.2f GB/s" % (bytes_per_second / 1e9)


def fmt_call(seconds):
    us = seconds * 1e6
    return ("%.3g µs" % us if us < 1000 else "%.3g ms" % (us / 1000)) + " per call"


def fmt_us(us):
    return "%d µs" % us if us < 1000 else "%.1f ms" % (us / 1000)


def fmt_echo(figures):
    return "%s req/s, p50 %s, p99 %s" % (format(round(figures["rps"]), ",").replace(",", " "),
                                         fmt_us(figures["p50_us"]), fmt_us(figures["p99_us"]))


def fmt_mib(kib):
    return "%.1f MiB" % (kib / 1024)


class Row:
    """One line of the table. `target` names its entry in TARGETS, None for a
    row of information; `name` is how the last line calls it. A ratio of None:
    the row was not run."""

    def __init__(self, number, what, subject, baseline, ratio, target=None, name=None):
        self.cells = [number, what, subject, baseline]
        # Judged as printed, so that a verdict never contradicts its figure.
        self.ratio = None if ratio is None else round(ratio, 2)
        self.target = target
        self.name = name or target

    def bound(self):
        return TARGETS[self.target]

    def missed(self):
        return (self.target is not None and self.ratio is not None
                and self.bound().missed(self.ratio))

    def target_cell(self, judge):
        if self.target is None:
            return "info"
        if self.ratio is None:
            return "%s, not run" % self.bound()
        if not judge:
            return str(self.bound())
        return "%s %s" % (self.bound(), "MISSED" if self.missed() else "met")

    def cells_with_verdict(self, judge):
        ratio = "—" if self.ratio is None else "%.2f" % self.ratio
        return self.cells + [ratio, self.target_cell(judge)]


def print_table(rows, header, judge):
    print(header)
    print()
    columns = ("row", "measurement", "subject", "baseline", "ratio", "target")
    print("| " + " | ".join(columns) + " |")
    print("|" + "|".join("---" for _ in columns) + "|")
    for row in rows:
        print("| " + " | ".join(row.cells_with_verdict(judge)) + " |")


def last_line(rows, judge):
    """The verdict on the targets for the run's last line, and whether one was missed."""
    if not judge:
        return "Smoke run: every row ran; the targets are not checked.", False
    missed = [r for r in rows if r.missed()]
    if missed:
        return "MISSED: " + "; ".join("%s %s" % (r.name, r.bound().miss_text(r.ratio))
                                       for r in missed), True
    targeted = [r for r in rows if r.target is not None]
    measured = [r for r in targeted if r.ratio is not None]
    if len(measured) < len(targeted):
        return ("Targets met: all %d measured; %d not run (see the note)."
                % (len(measured), len(targeted) - len(measured))), False
    return "All %d targets met." % len(measured), False


def echo_rows(echo):
    rows = []
    labels = {"bare": "bare xmlrpc-c server", "python": "Python xmlrpc.server",
              "xmlrpcpp": "XmlRpc++ server"}
    for c in CONNECTIONS:
        what = "echo, %d connection%s" % (c, "" if c == 1 else "s")
        daemon = echo.get(("daemon", c))
        subject = "kelvo_daemon: " + (fmt_echo(daemon) if daemon else "not run")
        for peer in ("bare", "python", "xmlrpcpp"):
            baseline = echo[(peer, c)]
            ratio = daemon["rps"] / baseline["rps"] if daemon else None
            target, name = ("daemon/bare", "daemon/bare %d conn" % c) if peer == "bare" else (None, None)
            rows.append(Row("1", what, subject, "%s: %s" % (labels[peer], fmt_echo(baseline)),
                            ratio, target, name))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    settings = SMOKE if args.smoke else FULL
    build_dir = os.path.abspath(args.build_dir)
    notes = [INFO_NOTE]

    with_daemon = harness.namespaces_available()
    if not with_daemon:
        notes.append("kelvo_daemon rows not run: user and mount namespaces are not available "
                     "here, and the daemon's files live under /home/ur.")

    servers = make_servers(build_dir, with_daemon)
    try:
        for server in servers:
            server.start()
        echo = run_echo(servers, settings, args.smoke)
    finally:
        for server in servers:
            server.stop()

    memory = run_memory(build_dir, with_daemon, settings, echo)

    utils = run_gbench(os.path.join(build_dir, "bench", "utils_bench"),
                       ["--decrypt_mib=%d" % settings["decrypt_mib"],
                        "--file_mib=%d" % settings["file_mib"]], settings)
    config = run_gbench(os.path.join(build_dir, "bench", "config_bench"),
                        ["--config_mib=%d" % settings["config_mib"]], settings)
    guard = run_gbench(os.path.join(build_dir, "bench", "guard_bench"), [], settings,
                       seconds_per_iteration)

    rows = echo_rows(echo)

    def rate_row(number, what, subject, subject_bps, baseline, baseline_bps, target):
        rows.append(Row(number, what, "%s: %s" % (subject, fmt_rate(subject_bps)),
                        "%s: %s" % (baseline, fmt_rate(baseline_bps)), subject_bps / baseline_bps,
                        target))

    rate_row("2", "decrypt, %d MiB" % settings["decrypt_mib"], "Decrypter::decrypt",
             utils["BM_Decrypt"], "memcpy into a fresh string", utils["BM_MemcpyToFreshString"],
             "decrypt")
    rate_row("3", "read, %d MiB page-cached, plain" % settings["file_mib"], "ReadOnlyFile::read",
             utils["BM_ReadOnlyFilePlain"], "read(2) into one buffer", utils["BM_ReadSyscall"],
             "read plain")
    rate_row("3", "read, %d MiB page-cached, scrambled" % settings["file_mib"],
             "ReadOnlyFile::read", utils["BM_ReadOnlyFileScrambled"], "read(2) into one buffer",
             utils["BM_ReadSyscall"], "read scrambled")
    rate_row("4", "Config::Load, %d MiB" % settings["config_mib"], "Config::Load",
             config["BM_ConfigLoad"], "RapidJSON parse from memory",
             config["BM_RapidJsonParseInMemory"], "Config::Load")
    for size, label in (("Short", "short"), ("64KiB", "64 KiB")):
        guard_s, library_s = guard["BM_CheckCallXml" + size], guard["BM_ProcessCall" + size]
        rows.append(Row("5", "echo call in process, %s string" % label,
                        "checkCallXml: " + fmt_call(guard_s),
                        "the library's processCall: " + fmt_call(library_s), guard_s / library_s,
                        "guard/processCall", "guard/processCall, %s" % label))

    bare_idle, bare_after = memory["bare"]
    calls = format(settings["rss_calls"], ",").replace(",", " ")
    if with_daemon:
        idle, after = memory["daemon"]
        rows.append(Row("6", "resident memory, idle", "kelvo_daemon: " + fmt_mib(idle),
                        "bare xmlrpc-c server: " + fmt_mib(bare_idle), idle / bare_idle))
        rows.append(Row("6", "resident memory, after %s calls" % calls,
                        "kelvo_daemon: " + fmt_mib(after),
                        "bare xmlrpc-c server: " + fmt_mib(bare_after), after / bare_after))
        rows.append(Row("6", "resident memory, growth over %s calls" % calls,
                        "kelvo_daemon after: " + fmt_mib(after),
                        "kelvo_daemon idle: " + fmt_mib(idle), after / idle))
    else:
        rows.append(Row("6", "resident memory", "kelvo_daemon: not run",
                        "bare xmlrpc-c server: %s idle, %s after %s calls"
                        % (fmt_mib(bare_idle), fmt_mib(bare_after), calls), None))

    if args.smoke:
        header = ("kelvo_daemon benchmarks, SMOKE run (a fraction of a second per row, small sizes): "
                  "the figures are not measurements.")
    else:
        header = ("kelvo_daemon benchmarks on %d CPUs. Ratio = subject / baseline, both measured in "
                  "this run: of rates in rows 1-4 (higher is better), of times in row 5 and of "
                  "sizes in row 6 (lower is better). echo: wrk, %d s per run, median of %d rounds; "
                  "rows 2-5: Google Benchmark, median of 5 repetitions." % (
                      os.cpu_count(), settings["wrk_seconds"], settings["rounds"]))
    judge = not args.smoke
    print_table(rows, header, judge)
    for note in notes:
        print()
        print("Note: " + note)
    line, failed = last_line(rows, judge)
    print()
    print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as e:
        print("bench: error: %s" % e, file=sys.stderr)
        sys.exit(1)
