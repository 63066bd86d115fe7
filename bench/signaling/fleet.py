#!/usr/bin/env python3
"""Fleet figures in one run: one mirrant-signal alone, then two sharing one
Debian redis-server, with the parties of each session on the same server and
then always on different servers.

Figures: connections registered per second, request -> session_established
per second, and one-way relay latency (p50/p99) at 10,000 msg/s. Server A on
cores 0,1, server B on 2,3 (2 threads each), Redis on core 4, the load
generators on the remaining cores. Every figure gets fresh servers and a
fresh Redis.

Usage: python3 bench/signaling/fleet.py [--server build/server/mirrant-signal]
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import time

from run import ROOT, build_loadgen, collect, run_loadgen


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Proc:
    def __init__(self, name, argv, cores):
        self.name = name
        self.proc = subprocess.Popen(["taskset", "-c", cores] + argv,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def wait_listening(port, what, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not listen on {port}")


class Setup:
    """The servers of one configuration: `fleet` False = one server alone."""

    def __init__(self, server, fleet):
        self.procs = []
        self.ports = [free_port()]
        redis_args = []
        if fleet:
            redis_port = free_port()
            self.procs.append(Proc("redis", ["redis-server", "--port", str(redis_port), "--bind", "127.0.0.1",
                                             "--save", "", "--appendonly", "no", "--logfile", ""], "4"))
            wait_listening(redis_port, "redis-server")
            redis_args = ["--redis", f"redis://127.0.0.1:{redis_port}"]
            self.ports.append(free_port())
        for port, cores in zip(self.ports, ["0,1", "2,3"]):
            self.procs.append(Proc("mirrant-signal", [server, "--listen", f"127.0.0.1:{port}", "--threads", "2",
                                                      "--msg-rate", "0", "--request-limit", "0", "--log", "0"]
                                   + redis_args, cores))
            wait_listening(port, "mirrant-signal")
        time.sleep(0.5)  # the fleet's first heartbeat

    def stop(self):
        for p in reversed(self.procs):
            p.stop()


def loads(loadgen, setup, mode, cores, procs, extra, placement):
    """Starts `procs` generators. placement: "one" (server A), "split" (half on A,
    half on B, pairs within one server), "cross" (hosts on A, viewers on B)."""
    started = []
    for i in range(procs):
        core = cores[i % len(cores)]
        args = dict(extra)
        port = setup.ports[0]
        if placement == "split":
            port = setup.ports[i % 2]
        elif placement == "cross":
            args["port2"] = setup.ports[1]
        started += run_loadgen(loadgen, "mirrant", port, [core], 1, mode, args)
    return collect(started)


def figure(server, fleet, measure):
    setup = Setup(server, fleet)
    try:
        return measure(setup)
    finally:
        setup.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default=os.path.join(ROOT, "build", "server", "mirrant-signal"))
    parser.add_argument("--procs", type=int, default=8, help="load generator processes")
    parser.add_argument("--seconds", type=float, default=8)
    args = parser.parse_args()

    cores = os.cpu_count() or 2
    load_cores = [c for c in range(5, cores)] or [cores - 1]
    loadgen = build_loadgen(os.path.join(ROOT, "build-bench"))
    print(f"machine: {cores} cores; load average {os.getloadavg()[0]:.1f}; server A on cores 0,1, B on 2,3, "
          f"Redis on 4; {args.procs} load processes on cores {load_cores}", file=sys.stderr)

    conns_each = 16000 // args.procs
    pairs_each = 8000 // args.procs

    def setup_rate(placement):
        def measure(setup):
            start = time.monotonic()
            # setup mode alternates port and port2 when given one.
            extra = {"conns": conns_each}
            rs = loads(loadgen, setup, "setup", load_cores, args.procs, extra, placement)
            slowest = max((r["seconds"] for r in rs), default=time.monotonic() - start)
            return sum(r["conns"] - r["failed"] for r in rs) / slowest
        return measure

    def session_rate(placement):
        def measure(setup):
            rs = loads(loadgen, setup, "sessions", load_cores, args.procs, {"pairs": pairs_each}, placement)
            if len(rs) < args.procs:
                return None
            return sum(r["pairs"] for r in rs) / max(r["seconds"] for r in rs)
        return measure

    def latency(placement):
        def measure(setup):
            rs = loads(loadgen, setup, "latency", load_cores, args.procs,
                       {"pairs": 1000 // args.procs, "rate": 10000 / args.procs, "seconds": args.seconds,
                        "warmup": 2}, placement)
            if not rs:
                return None
            return (max(r["p50_ms"] for r in rs), max(r["p99_ms"] for r in rs),
                    sum(r["received"] for r in rs) / args.seconds)
        return measure

    columns = [("one server", False, "one"), ("two servers, Redis, same-server pairs", True, "split"),
               ("two servers, Redis, cross-server pairs", True, "cross")]
    table = {}
    for name, fleet, placement in columns:
        print(f"[{name}]", file=sys.stderr)
        # Registrations do not depend on where the other party is.
        reg_placement = "cross" if placement == "split" else placement
        col = {"connections registered/s": figure(args.server, fleet, setup_rate(reg_placement)),
               "sessions established/s": figure(args.server, fleet, session_rate(placement))}
        lat = figure(args.server, fleet, latency(placement))
        if lat:
            col["relay p50 at 10,000 msg/s (ms)"], col["relay p99 at 10,000 msg/s (ms)"], \
                col["achieved msg/s"] = lat
        table[name] = col

    print(json.dumps(table, indent=2))
    names = list(table)
    keys = list(table[names[0]])
    print(f"\nload average after the run: {os.getloadavg()[0]:.1f}")
    print("| figure | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for key in keys:
        cells = []
        for n in names:
            v = table[n].get(key)
            cells.append("n/a" if v is None else (f"{v:.3f}" if v < 100 else f"{v:,.0f}"))
        print(f"| {key} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
