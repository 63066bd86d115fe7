#!/usr/bin/env python3
"""Soak run of mirrant-signal: session churn with and then without hostile
clients, each against a fresh server, loopback only, bounded in time. Prints
a table: RSS after warm-up and at the end, open descriptors at the start and
after the load, relay p50/p99 of the well-behaved clients in both runs, and
whether every slow reader the server dropped was dropped at its send-queue
limit.

Usage: python3 bench/soak/run.py [--server build/server/mirrant-signal]
           [--seconds 600] [--rate 1000] [--hostile 500] [--threads 4]
           [--slow-grace 30] [--only hostile|calm]
"""

import argparse
import json
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PORT = 18790


def build_soak(build_dir):
    os.makedirs(build_dir, exist_ok=True)
    binary = os.path.join(build_dir, "soak")
    source = os.path.join(HERE, "soak.cpp")
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        subprocess.run(["g++", "-std=c++20", "-O2", "-fcoroutines", "-o", binary, source, "-lpthread"], check=True)
    return binary


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def one_run(args, soak, hostile, label):
    """Starts a server, runs the soak load, returns the figures."""
    # The log goes through grep, which keeps up with any rate: only the
    # slow-reader drops reach this script.
    log_filter = subprocess.Popen(["grep", "--line-buffered", "-F", "reason=send queue full (slow reader)"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    server = subprocess.Popen(
        [args.server, "--listen", f"127.0.0.1:{PORT}", "--threads", str(args.threads)],
        stdout=subprocess.PIPE, stderr=log_filter.stdin, text=True)
    log_filter.stdin.close()
    listening = server.stdout.readline()
    if "listening on" not in listening:
        server.kill()
        raise RuntimeError("server did not start")
    slow_closes = []

    def read_log():
        for line in log_filter.stdout:
            slow_closes.append(line.split("desk=")[1].split()[0])

    reader = threading.Thread(target=read_log, daemon=True)
    reader.start()
    time.sleep(0.5)
    fds_start = open_fds(server.pid)
    desks_file = os.path.join(args.build, f"slow-desks-{label}.txt")
    load = subprocess.Popen(
        [soak, "--port", str(PORT), "--seconds", str(args.seconds), "--warmup", str(args.warmup),
         "--rate", str(args.rate), "--hostile", str(hostile), "--threads", str(args.load_threads),
         "--slow-desks", desks_file, "--slow-grace", str(args.slow_grace if hostile else 0)],
        stdout=subprocess.PIPE, text=True)
    time.sleep(args.warmup)
    rss_warm = rss_kib(server.pid)
    rss_peak = rss_end = rss_warm
    while load.poll() is None:
        time.sleep(1)
        if load.poll() is None:  # the last sample taken under load
            rss_end = rss_kib(server.pid)
            rss_peak = max(rss_peak, rss_end)
    figures = json.loads(load.stdout.read().strip().splitlines()[-1])
    time.sleep(args.drain)  # let handshake and idle deadlines close what is left
    rss_after = rss_kib(server.pid)
    fds_end = open_fds(server.pid)
    server.terminate()
    server.wait(10)
    reader.join(5)
    log_filter.wait(5)
    with open(desks_file) as f:
        slow_desks = [line.strip() for line in f if line.strip()]
    figures.update({
        "rss_warm_kib": rss_warm, "rss_end_kib": rss_end, "rss_after_kib": rss_after, "rss_peak_kib": rss_peak,
        "fds_start": fds_start, "fds_end": fds_end,
        "slow_closes": len(slow_closes),
        "slow_closes_of_slow_readers": len(set(slow_closes) & set(slow_desks)),
        "slow_closes_of_others": len(set(slow_closes) - set(slow_desks)),
    })
    return figures


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--server", default=os.path.join(ROOT, "build", "server", "mirrant-signal"))
    p.add_argument("--build", default=os.path.join(ROOT, "build", "bench-soak"))
    p.add_argument("--seconds", type=float, default=600)
    p.add_argument("--warmup", type=float, default=60)
    p.add_argument("--drain", type=float, default=15)
    p.add_argument("--slow-grace", type=float, default=30,
                   help="seconds a slow reader keeps sending after the run, until the server drops it")
    p.add_argument("--rate", type=float, default=1000)
    p.add_argument("--hostile", type=int, default=500)
    p.add_argument("--threads", type=int, default=4, help="server worker threads")
    p.add_argument("--load-threads", type=int, default=4)
    p.add_argument("--only", choices=("hostile", "calm"), help="one of the two runs")
    args = p.parse_args()
    soak = build_soak(args.build)
    runs = {}
    for label, hostile in (("hostile", args.hostile), ("calm", 0)):
        if args.only and args.only != label:
            continue
        print(f"soak: {label} run, {args.seconds:.0f} s ...", file=sys.stderr, flush=True)
        runs[label] = one_run(args, soak, hostile, label)
        print(json.dumps(runs[label]), file=sys.stderr, flush=True)
    if len(runs) < 2:
        return
    h, c = runs["hostile"], runs["calm"]
    load = os.getloadavg()
    print(f"\n{os.cpu_count()} cores, load average {load[0]:.1f} / {load[1]:.1f} / {load[2]:.1f}; "
          f"{args.seconds:.0f} s per run at {args.rate:.0f} sessions/s, warm-up {args.warmup:.0f} s\n")
    rows = [
        ("sessions completed (per s)", lambda r: f"{r['sessions_done']:,} ({r['sessions_per_s']:.0f})"),
        ("sessions failed", lambda r: f"{r['sessions_failed']:,}"),
        ("relay p50 / p99 / max (ms)",
         lambda r: f"{r['relay_p50_ms']:.3f} / {r['relay_p99_ms']:.3f} / {r['relay_max_ms']:.1f}"),
        ("RSS after warm-up / at the end (MiB)",
         lambda r: f"{r['rss_warm_kib'] / 1024:.1f} / {r['rss_end_kib'] / 1024:.1f} "
                   f"({(r['rss_end_kib'] / max(r['rss_warm_kib'], 1) - 1) * 100:+.1f} %)"),
        ("RSS after the load drained (MiB)", lambda r: f"{r['rss_after_kib'] / 1024:.1f}"),
        ("open descriptors at start / after", lambda r: f"{r['fds_start']} / {r['fds_end']}"),
        ("hostile: oversized / binary / bad JSON / half-open",
         lambda r: f"{r['oversized']:,} / {r['binary']:,} / {r['bad_json']:,} / {r['half_open']:,}"),
        ("slow readers registered / dropped by the server",
         lambda r: f"{r['slow_registered']} / {r['slow_dropped']} (median {r['slow_drop_p50_s']:.0f} s)"),
        ("drops logged 'send queue full': slow readers / others",
         lambda r: f"{r['slow_closes_of_slow_readers']} / {r['slow_closes_of_others']}"),
    ]
    print(f"| figure | with {args.hostile} hostile clients | without |")
    print("|---|---|---|")
    for name, cell in rows:
        print(f"| {name} | {cell(h)} | {cell(c)} |")


if __name__ == "__main__":
    main()
