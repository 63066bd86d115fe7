#!/usr/bin/env python3
"""Runs the signaling load side by side against mirrant-signal and the PeerJS
server, one after the other in one run, and prints a table of figures.

Both servers are pinned to the same cores (default 0,1); the load generator
processes are pinned to the remaining cores so they are never the bottleneck.

Usage: python3 bench/signaling/run.py [--server build/server/mirrant-signal] [--latency-rounds 3]
                                      [--baseline other/mirrant-signal]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def build_loadgen(build_dir):
    os.makedirs(build_dir, exist_ok=True)
    binary = os.path.join(build_dir, "loadgen")
    source = os.path.join(HERE, "loadgen.cpp")
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        subprocess.run(["g++", "-std=c++20", "-O2", "-o", binary, source, "-lpthread"], check=True)
    return binary


def install_peerjs():
    if not os.path.exists(os.path.join(HERE, "node_modules", "peer")):
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=HERE, check=True)
    return os.path.join(HERE, "node_modules", ".bin", "peerjs")


def rss_kib(pid):
    """Resident memory of a process and its children (the PeerJS CLI forks none)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Server:
    def __init__(self, name, argv, port, cores):
        self.name, self.port = name, port
        self.proc = subprocess.Popen(["taskset", "-c", cores] + argv,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.5)
        if self.proc.poll() is not None:
            raise RuntimeError(f"{name} did not start")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def run_loadgen(loadgen, proto, port, cores, processes, mode, extra, timeout=180):
    """Starts `processes` load generators, each on its own core, and returns their JSON lines."""
    procs = []
    for i in range(processes):
        core = cores[i % len(cores)]
        argv = ["taskset", "-c", str(core), loadgen, "--proto", proto, "--port", str(port),
                "--mode", mode, "--id-prefix", f"{mode[0]}{i}x{time.monotonic_ns() % 100000}"]
        for key, value in extra.items():
            argv += [f"--{key}", str(value)]
        procs.append(subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True))
    return procs


def collect(procs, timeout=180):
    results = []
    for p in procs:
        try:
            out, _ = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
        for line in out.splitlines():
            if line.startswith("{"):
                results.append(json.loads(line))
    return results


def measure_setup(loadgen, server, proto, cores, processes, conns_each):
    start = time.monotonic()
    results = collect(run_loadgen(loadgen, proto, server.port, cores, processes, "setup",
                                  {"conns": conns_each}))
    elapsed = time.monotonic() - start
    total = sum(r["conns"] - r["failed"] for r in results)
    slowest = max(r["seconds"] for r in results) if results else elapsed
    return total / slowest if slowest else 0.0


def measure_idle(loadgen, server, proto, cores, processes, conns_total, hold_s=25):
    base = rss_kib(server.proc.pid)
    each = conns_total // processes
    procs = run_loadgen(loadgen, proto, server.port, cores, processes, "idle",
                        {"conns": each, "seconds": hold_s})
    ready = 0
    deadline = time.monotonic() + 120
    for p in procs:
        line = p.stdout.readline()
        if line.startswith("{") and json.loads(line).get("ready"):
            ready += 1
        if time.monotonic() > deadline:
            break
    time.sleep(2)
    loaded = rss_kib(server.proc.pid)
    collect(procs, timeout=hold_s + 30)
    conns = each * processes
    return (loaded - base) * 1024 / conns, conns


def measure_relay(loadgen, server, proto, cores, processes, pairs_total, window, seconds):
    results = collect(run_loadgen(loadgen, proto, server.port, cores, processes, "relay",
                                  {"pairs": pairs_total // processes, "window": window,
                                   "seconds": seconds, "warmup": 3}))
    return sum(r["per_sec"] for r in results)


def measure_latency(loadgen, server, proto, cores, processes, pairs_total, rate, seconds):
    results = collect(run_loadgen(loadgen, proto, server.port, cores, processes, "latency",
                                  {"pairs": pairs_total // processes, "rate": rate / processes,
                                   "seconds": seconds, "warmup": 2}))
    if not results:
        return None, None, 0
    received = sum(r["received"] for r in results)
    # Each process samples its share of the traffic; the worst process bounds the tail.
    p50 = max(r["p50_ms"] for r in results)
    p99 = max(r["p99_ms"] for r in results)
    return p50, p99, received / seconds


def bench_server(name, start_server, proto, loadgen, load_cores, args):
    """Each figure gets a fresh server so one load does not colour the next."""
    figures = {}

    def with_server(measure):
        server = start_server()
        try:
            return measure(server)
        finally:
            server.stop()

    print(f"[{name}] setup", file=sys.stderr)
    # Stay below the open-file limit that the server process lives with.
    figures["setup_per_s"] = with_server(lambda s: measure_setup(
        loadgen, s, proto, load_cores, args.procs, 16000 // args.procs))
    print(f"[{name}] idle memory", file=sys.stderr)
    figures["bytes_per_idle_conn"], figures["idle_conns"] = with_server(lambda s: measure_idle(
        loadgen, s, proto, load_cores, 4, args.idle_conns))
    print(f"[{name}] relay", file=sys.stderr)
    figures["relay_msgs_per_s"] = with_server(lambda s: measure_relay(
        loadgen, s, proto, load_cores, args.procs, 1000, 8, args.seconds))
    for rate in (10000, 100000):
        # A tail figure moves from run to run with the machine's scheduling,
        # so each round gets a fresh server and the median of the rounds is
        # reported beside every round's p99.
        rounds = []
        for r in range(args.latency_rounds):
            print(f"[{name}] latency at {rate}, round {r + 1} of {args.latency_rounds}", file=sys.stderr)
            rounds.append(with_server(lambda s: measure_latency(
                loadgen, s, proto, load_cores, args.procs, 1000, rate, args.seconds)))
        measured = [r for r in rounds if r[0] is not None]
        figures[f"p50_ms_at_{rate}"] = median([r[0] for r in measured]) if measured else None
        figures[f"p99_ms_at_{rate}"] = median([r[1] for r in measured]) if measured else None
        figures[f"achieved_at_{rate}"] = median([r[2] for r in rounds])
        if args.latency_rounds > 1:
            figures[f"p99_ms_at_{rate}_rounds"] = " / ".join(f"{r[1]:.2f}" for r in measured)
    return figures


def median(values):
    ordered = sorted(values)
    mid = len(ordered) // 2
    return ordered[mid] if len(ordered) % 2 else (ordered[mid - 1] + ordered[mid]) / 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default=os.path.join(ROOT, "build", "server", "mirrant-signal"))
    parser.add_argument("--server-cores", default="0,1")
    parser.add_argument("--procs", type=int, default=0, help="load generator processes")
    parser.add_argument("--idle-conns", type=int, default=19000)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--latency-rounds", type=int, default=1,
                        help="measure each latency figure this many times, each on a fresh server")
    parser.add_argument("--only", choices=["mirrant", "peerjs"], default=None)
    parser.add_argument("--baseline", default=None,
                        help="a second mirrant-signal build (say, before a change) measured in the same run")
    args = parser.parse_args()

    cores = os.cpu_count() or 2
    server_cores = [int(c) for c in args.server_cores.split(",")]
    load_cores = [c for c in range(cores) if c not in server_cores] or [cores - 1]
    if not args.procs:
        args.procs = max(1, min(len(load_cores), 8))
    loadgen = build_loadgen(os.path.join(ROOT, "build-bench"))
    print(f"machine: {cores} cores; servers on cores {args.server_cores}; "
          f"{args.procs} load processes on cores {load_cores}", file=sys.stderr)

    table = {}
    if args.only in (None, "mirrant"):
        port = 18787
        table["mirrant-signal"] = bench_server(
            "mirrant-signal",
            lambda: Server("mirrant-signal",
                           [args.server, "--listen", f"127.0.0.1:{port}", "--threads", "2",
                            "--msg-rate", "0", "--log", "0"], port, args.server_cores),
            "mirrant", loadgen, load_cores, args)
    if args.baseline and args.only in (None, "mirrant"):
        port = 18797
        table["baseline"] = bench_server(
            "baseline",
            lambda: Server("baseline",
                           [args.baseline, "--listen", f"127.0.0.1:{port}", "--threads", "2",
                            "--msg-rate", "0", "--log", "0"], port, args.server_cores),
            "mirrant", loadgen, load_cores, args)
    if args.only in (None, "peerjs"):
        port = 19000
        peerjs = install_peerjs()
        table["peerjs"] = bench_server(
            "peerjs",
            lambda: Server("peerjs", ["node", peerjs, "--port", str(port), "--host", "127.0.0.1",
                                      "--concurrent_limit", "100000"], port, args.server_cores),
            "peerjs", loadgen, load_cores, args)

    print(json.dumps(table, indent=2))
    names = list(table)
    keys = list(table[names[0]]) if names else []
    print("\n| figure | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for key in keys:
        cells = []
        for n in names:
            v = table[n].get(key)
            if v is None:
                cells.append("n/a")
            elif isinstance(v, str):
                cells.append(v)
            else:
                cells.append(f"{v:.3f}" if isinstance(v, float) and v < 100 else f"{v:,.0f}")
        print(f"| {key} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
