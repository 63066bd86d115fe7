#!/usr/bin/env python3
"""Rolling restart of a fleet behind HAProxy, under load.

Two mirrant-signal servers on one Redis behind Debian's haproxy with the
example configuration (server/deploy/haproxy.cfg), and simulated clients
over WebSocket through the proxy: idle desks, sessions in progress (a viewer
and a host each) and requesters that keep asking idle desks for sessions
(which accept after a short while, then the requester ends the session).
Every client pings every 20 s and, like the front end, reconnects at once
after a close with 1001 and 3 s after any other loss; a requester whose
request is still unanswered when it registers under a new Desk ID asks again.

Server A gets SIGTERM, is started again on its port and waits until the proxy
marks it up; then the same for B. Printed per restart: the time to exit, to
be marked down and up again, how many desks had to move and how long each took
to be registered again (from the SIGTERM), whether any session in progress was
told it ended, and whether any request went without an answer.

Usage: python3 bench/fleet/restart.py [--server build/server/mirrant-signal]
           [--idle 2000] [--sessions 200] [--requesters 20] [--settle 5]
           [--no-ask-again] [--trace DIR]
"""

import argparse
import asyncio
import base64
import json
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HAPROXY_EXAMPLE = os.path.join(ROOT, "server", "deploy", "haproxy.cfg")
RECONNECT_S = 3.0
PING_S = 20.0
ANSWERS = {"session_established", "session_rejected", "peer_disconnected", "error"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * (len(ordered) - 1) + 0.5))]


class Stats:
    def __init__(self):
        self.registrations = []  # (time, desk id, client)
        self.sessions_told_ended = 0
        self.requests = 0
        self.answered = 0
        self.answers = {}
        self.asked_again = 0  # requests made again from a new Desk ID
        self.log = []  # every request, for --trace: see Bench.report_stuck


class Client:
    """One simulated desk: a WebSocket through the proxy, kept connected."""

    def __init__(self, bench, role):
        self.bench = bench
        self.role = role  # "idle", "viewer", "host", "requester"
        self.desk = None
        self.writer = None
        self.registered = asyncio.Event()
        self.session = None  # the session in progress (viewer/host of a pair)
        self.pending = None  # the requester's unanswered request: time sent
        self.request = None  # its record (--trace)
        self.last_close = None
        self.link = 0  # sockets opened so far

    async def run(self):
        while not self.bench.stopping:
            try:
                await self.connect_once()
            except (OSError, asyncio.IncompleteReadError, ConnectionError):
                pass
            if self.bench.stopping:
                return
            if self.pending is not None:
                # The front end keeps waiting across a drop: only an answer ends it (it asks
                # again once registered under a new Desk ID, unless --no-ask-again).
                self.bench.lost_while_waiting.add(self)
            await asyncio.sleep(0 if self.last_close == 1001 else RECONNECT_S)

    async def connect_once(self):
        reader, writer = await asyncio.open_connection("127.0.0.1", self.bench.proxy_port)
        self.writer = writer
        key = base64.b64encode(os.urandom(16)).decode()
        writer.write((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = await reader.readuntil(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 101"):
            raise ConnectionError("upgrade refused")
        self.last_close = None
        self.link += 1
        try:
            while True:
                op, payload = await self.read_frame(reader)
                if op == 8:
                    self.last_close = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
                    return
                if op == 1:
                    self.on_message(json.loads(payload))
        finally:
            self.writer = None
            self.registered.clear()
            writer.close()
            if self.request is not None and "closed" not in self.request:
                self.request["closed"] = {"at": time.time(), "code": self.last_close, "link": self.link}

    @staticmethod
    async def read_frame(reader):
        b0, b1 = await reader.readexactly(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", await reader.readexactly(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", await reader.readexactly(8))[0]
        return b0 & 0x0F, await reader.readexactly(n)

    def send(self, message):
        if self.writer is None:
            return False
        data = json.dumps(message).encode()
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack("!H", n))
        mask = os.urandom(4)
        self.writer.write(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))
        return True

    def on_message(self, m):
        kind = m.get("type")
        stats = self.bench.stats
        if kind == "registered":
            self.desk = m["device_id"]
            stats.registrations.append((time.monotonic(), self.desk, self))
            self.registered.set()
            if self.role == "requester" and self.pending is not None and self.bench.args.ask_again:
                # As the front end does: a new Desk ID means the request went with the old
                # desk unanswered (the server answers every request it read before the close).
                self.send({"type": "connect_request", "target_id": self.request["target"], "view_only": False})
                self.request["asked_again"] = self.request.get("asked_again", 0) + 1
                stats.asked_again += 1
        elif kind == "incoming_connection":
            if self.role == "host" and self.session is None:
                self.send({"type": "connect_response", "session_id": m["session_id"], "accepted": True,
                           "permissions": {"allow_control": True}})
            elif self.role == "idle":
                # Answers after a moment, as a person would; a restart may come between.
                asyncio.get_running_loop().call_later(0.3, self.send, {
                    "type": "connect_response", "session_id": m["session_id"], "accepted": True,
                    "permissions": {"allow_control": False}})
        elif kind == "session_established" and self.role in ("viewer", "host") and self.session is None:
            self.session = m["session_id"]
            self.bench.established += 0.5
        elif kind == "peer_disconnected" and self.session is not None and m.get("session_id") == self.session:
            stats.sessions_told_ended += 1
            self.session = "ended"
        # As the front end does: the request made again met the first, which is waiting.
        waiting = kind == "error" and m.get("code") == "request_pending" and self.bench.args.ask_again
        if self.role == "requester" and kind in ANSWERS and self.pending is not None and not waiting:
            stats.answered += 1
            label = kind + (f" {m.get('code') or m.get('reason')}" if kind != "session_established" else "")
            stats.answers[label] = stats.answers.get(label, 0) + 1
            self.pending = None
            if self.request is not None:
                self.request["answer"] = {"at": time.time(), "kind": label, "link": self.link}
                self.request = None
            self.bench.lost_while_waiting.discard(self)
            if kind == "session_established":
                self.send({"type": "disconnect", "session_id": m["session_id"], "reason": "User disconnected"})

    async def ask_now_and_then(self):
        while not self.bench.stopping:
            await asyncio.sleep(random.uniform(0.5, 1.5))
            # A person asks once the Desk ID shows, that is once registered.
            if self.pending is not None or not self.registered.is_set() or not self.bench.idle_ids():
                continue
            target = random.choice(self.bench.idle_ids())
            if self.send({"type": "connect_request", "target_id": target, "view_only": False}):
                self.pending = time.monotonic()
                self.bench.stats.requests += 1
                self.request = {"desk": self.desk, "target": target, "at": time.time(), "link": self.link}
                self.bench.stats.log.append(self.request)


class Bench:
    def __init__(self, args):
        self.args = args
        self.stats = Stats()
        self.stopping = False
        self.established = 0
        self.lost_while_waiting = set()
        self.tmp = tempfile.mkdtemp(prefix="mirrant-restart-")
        self.logs = args.trace or self.tmp
        if args.trace:
            os.makedirs(args.trace, exist_ok=True)
        self.sigterms = {}  # server name -> wall-clock time of its SIGTERM
        self.redis_port = free_port()
        self.ports = {"a": free_port(), "b": free_port()}
        self.proxy_port = free_port()
        self.stats_socket = os.path.join(self.tmp, "stats.sock")
        self.procs = {}
        self.clients = []

    # ------------------------------------------------------------ processes

    def spawn(self, name, argv, **kw):
        log = open(os.path.join(self.logs, f"{name}.log"), "ab")
        p = subprocess.Popen(argv, stderr=log, **kw)
        self.procs[name] = p
        return p

    def start_server(self, name):
        p = self.spawn(name, [self.args.server, "--listen", f"127.0.0.1:{self.ports[name]}", "--threads",
                              str(self.args.threads), "--redis", f"redis://127.0.0.1:{self.redis_port}",
                              "--redis-ttl", str(self.args.redis_ttl), "--stun-urls", "none", "--log",
                              "1" if self.args.trace else "0"],
                       stdout=subprocess.PIPE)
        line = p.stdout.readline().decode()
        if "listening on" not in line:
            raise RuntimeError(f"server {name} did not start: {line!r}")
        return p

    def start_haproxy(self):
        with open(HAPROXY_EXAMPLE) as f:
            text = f.read()
        text = re.sub(r"^(\s*)bind :8787$", rf"\1bind 127.0.0.1:{self.proxy_port}", text, flags=re.M)
        text = re.sub(r"stats socket \S+", f"stats socket {self.stats_socket}", text)
        for name, port in self.ports.items():
            text = re.sub(rf"^(\s*server {name}) \S+", rf"\1 127.0.0.1:{port}", text, flags=re.M)
        # Room for every simulated client (the example leaves HAProxy's default).
        text = text.replace("defaults\n", "defaults\n    maxconn 8000\n", 1)
        text = text.replace("global\n", "global\n    maxconn 8000\n", 1)
        config = os.path.join(self.tmp, "haproxy.cfg")
        with open(config, "w") as f:
            f.write(text)
        self.spawn("haproxy", ["haproxy", "-db", "-f", config], stdout=subprocess.DEVNULL)

    def proxy_status(self, name):
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(self.stats_socket)
                s.sendall(b"show stat\n")
                out = b""
                while chunk := s.recv(65536):
                    out += chunk
        except OSError:
            return ""
        lines = out.decode().splitlines()
        header = lines[0].lstrip("# ").split(",")
        for line in lines[1:]:
            cells = line.split(",")
            if cells[:2] == ["signal_servers", name]:
                return cells[header.index("status")]
        return ""

    async def until(self, check, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if check():
                return time.monotonic()
            await asyncio.sleep(0.02)
        raise RuntimeError(f"timed out waiting for {what}")

    def stop_all(self):
        for p in self.procs.values():
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ------------------------------------------------------------ load

    def idle_ids(self):
        return [c.desk for c in self.clients if c.role == "idle" and c.desk and c.writer is not None]

    async def pinger(self):
        while not self.stopping:
            await asyncio.sleep(PING_S)
            for c in self.clients:
                c.send({"type": "ping", "timestamp_ms": int(time.time() * 1000)})

    async def open_clients(self, role, n):
        batch = [Client(self, role) for _ in range(n)]
        self.clients += batch
        self.tasks += [asyncio.create_task(c.run()) for c in batch]
        await asyncio.wait_for(asyncio.gather(*(c.registered.wait() for c in batch)), 60)
        return batch

    async def restart(self, name):
        """SIGTERM, start again, wait until the proxy has it up; returns the figures."""
        p = self.procs[name]
        moving = [c for c in self.clients if c.writer is not None and self.on_server(c, name)]
        before = len(self.stats.registrations)
        t0 = time.monotonic()
        self.sigterms[name] = time.time()
        p.send_signal(15)
        await asyncio.get_running_loop().run_in_executor(None, p.wait)
        exited = time.monotonic() - t0
        down = await self.until(lambda: self.proxy_status(name).startswith("DOWN"), 10, f"{name} down") - t0
        await asyncio.get_running_loop().run_in_executor(None, self.start_server, name)
        started = time.monotonic() - t0
        up = await self.until(lambda: self.proxy_status(name).startswith("UP"), 15, f"{name} up") - t0
        # Every desk that was on this server registered again somewhere.
        await asyncio.sleep(self.args.settle)
        again = {}
        for t, _, c in self.stats.registrations[before:]:
            if c in moving and c not in again:
                again[c] = t - t0
        times = list(again.values())
        return {
            "exit_ms": exited * 1000, "down_ms": down * 1000, "started_ms": started * 1000, "up_ms": up * 1000,
            "desks": len(moving), "again": len(again), "within_5s": sum(1 for t in times if t <= 5),
            "p50_ms": percentile(times, 0.5) * 1000, "p99_ms": percentile(times, 0.99) * 1000,
            "max_ms": max(times, default=float("nan")) * 1000,
        }

    def report_stuck(self):
        """Each request never answered, beside every server log line naming its requester."""
        with open(os.path.join(self.logs, "requests.json"), "w") as f:
            json.dump({"sigterms": self.sigterms, "requests": self.stats.log}, f, indent=1)
        logs = {}
        for name in self.ports:
            with open(os.path.join(self.logs, f"{name}.log"), errors="replace") as f:
                logs[name] = f.read().splitlines()
        for r in self.stats.log:
            if not r.get("stuck"):
                continue
            since = ", ".join(f"{r['at'] - t:+.3f} s from {n}'s SIGTERM" for n, t in self.sigterms.items())
            print(f"\nstuck: desk {r['desk']} asked {r['target']} on link {r['link']}, {since}")
            if "closed" in r:
                c = r["closed"]
                print(f"  its link closed {c['at'] - r['at']:+.3f} s after, code {c['code']}")
            for name, lines in logs.items():
                for line in lines:
                    if re.search(rf"\b(desk|viewer)={r['desk']}\b", line):
                        print(f"  {name}: {line}")

    def on_server(self, client, name):
        # Which server holds a desk: the owner of its claim in Redis.
        return client.desk in self.desks_of[name]

    def read_claims(self):
        """desk id -> server id, and server name -> server id, from Redis."""
        out = subprocess.run(["redis-cli", "-p", str(self.redis_port), "--scan", "--pattern", "desk:*"],
                             capture_output=True, text=True).stdout.split()
        owners = {}
        if out:
            values = subprocess.run(["redis-cli", "-p", str(self.redis_port), "MGET", *out],
                                    capture_output=True, text=True).stdout.split()
            owners = {k[5:]: v for k, v in zip(out, values)}
        return owners

    async def locate_desks(self):
        owners = self.read_claims()
        by_server = {}
        for desk, server in owners.items():
            by_server.setdefault(server, set()).add(desk)
        self.desks_of = {name: by_server.get(self.server_ids[name], set()) for name in self.ports}

    def admin(self, command):
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.stats_socket)
            s.sendall(command.encode() + b"\n")
            s.recv(1000)

    def stopping_probe(self, probe, task):
        task.cancel()
        if probe.writer is not None:
            probe.writer.close()

    async def main(self):
        self.tasks = []
        self.spawn("redis", ["redis-server", "--port", str(self.redis_port), "--bind", "127.0.0.1", "--save", "",
                             "--appendonly", "no"], stdout=subprocess.DEVNULL)
        await self.until(lambda: subprocess.run(["redis-cli", "-p", str(self.redis_port), "ping"],
                                                capture_output=True, text=True).stdout.strip() == "PONG", 10, "redis")
        for name in self.ports:
            self.start_server(name)
        self.start_haproxy()
        await self.until(lambda: all(self.proxy_status(n).startswith("UP") for n in self.ports), 15, "proxy up")
        # Each server's fleet id: the owner of a probe's claim while the other is drained.
        self.server_ids = {}
        for name, other in (("a", "b"), ("b", "a")):
            self.admin(f"set server signal_servers/{other} state drain")
            probe = Client(self, "probe")
            task = asyncio.create_task(probe.run())
            await asyncio.wait_for(probe.registered.wait(), 10)
            self.server_ids[name] = self.read_claims().get(probe.desk, "")
            self.stopping_probe(probe, task)
            self.admin(f"set server signal_servers/{other} state ready")
        await asyncio.sleep(0.5)

        print(f"opening {self.args.idle} idle desks, {self.args.sessions} sessions, "
              f"{self.args.requesters} requesters ...", file=sys.stderr, flush=True)
        await self.open_clients("idle", self.args.idle)
        hosts = await self.open_clients("host", self.args.sessions)
        viewers = await self.open_clients("viewer", self.args.sessions)
        for viewer, host in zip(viewers, hosts):
            viewer.send({"type": "connect_request", "target_id": host.desk, "view_only": False})
        await self.until(lambda: self.established >= self.args.sessions, 30, "every session established")
        requesters = await self.open_clients("requester", self.args.requesters)
        self.tasks += [asyncio.create_task(r.ask_now_and_then()) for r in requesters]
        self.tasks.append(asyncio.create_task(self.pinger()))
        await asyncio.sleep(2)

        figures = {}
        for name in ("a", "b"):
            await self.locate_desks()
            print(f"restarting server {name} ({len(self.desks_of[name])} desks) ...", file=sys.stderr, flush=True)
            figures[name] = await self.restart(name)
            print(json.dumps(figures[name]), file=sys.stderr, flush=True)

        # Requests still open get a last chance to be answered.
        await asyncio.sleep(5)
        self.stopping = True
        # Stuck: never to be answered (its link dropped first, and it does not ask again) or
        # unanswered for over 5 s. A requester has one request at a time: each is one request.
        lost = self.lost_while_waiting if not self.args.ask_again else set()
        stuck = [r for r in requesters if r.pending is not None and (r in lost or time.monotonic() - r.pending > 5)]
        for r in stuck:
            r.request["stuck"] = True
        stuck = (len(stuck), sum(1 for r in stuck if r in self.lost_while_waiting))
        for t in self.tasks:
            t.cancel()
        return figures, stuck, sum(1 for c in viewers + hosts if c.session == "ended")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--server", default=os.path.join(ROOT, "build", "server", "mirrant-signal"))
    p.add_argument("--idle", type=int, default=2000)
    p.add_argument("--sessions", type=int, default=200)
    p.add_argument("--requesters", type=int, default=20)
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--redis-ttl", type=int, default=10)
    p.add_argument("--settle", type=float, default=5, help="seconds after a server is up before the next")
    p.add_argument("--no-ask-again", dest="ask_again", action="store_false",
                   help="requesters wait on after a drop instead of asking again from the new Desk ID "
                        "(the front end before 2027-01-04)")
    p.add_argument("--trace", metavar="DIR",
                   help="keep the servers' logs (logging on) in DIR and list each stuck request with them")
    args = p.parse_args()
    bench = Bench(args)
    try:
        figures, stuck, ended_sessions = asyncio.run(bench.main())
    finally:
        bench.stop_all()
    s = bench.stats
    load = os.getloadavg()
    print(f"\n{os.cpu_count()} cores, load average {load[0]:.1f}; {args.idle} idle desks, {args.sessions} sessions, "
          f"{args.requesters} requesters, through HAProxy (server/deploy/haproxy.cfg)\n")
    print("| figure | restart of A | restart of B |")
    print("|---|---|---|")
    rows = [
        ("exit after SIGTERM (ms)", lambda f: f"{f['exit_ms']:.0f}"),
        ("marked down by the proxy after SIGTERM (ms)", lambda f: f"{f['down_ms']:.0f}"),
        ("listening again / marked up after SIGTERM (ms)", lambda f: f"{f['started_ms']:.0f} / {f['up_ms']:.0f}"),
        ("desks on the server / registered again / within 5 s",
         lambda f: f"{f['desks']} / {f['again']} / {f['within_5s']}"),
        ("re-registration after SIGTERM p50 / p99 / max (ms)",
         lambda f: f"{f['p50_ms']:.0f} / {f['p99_ms']:.0f} / {f['max_ms']:.0f}"),
    ]
    for label, cell in rows:
        print(f"| {label} | {cell(figures['a'])} | {cell(figures['b'])} |")
    print(f"\nsessions in progress told they ended: {ended_sessions} of {args.sessions}")
    answers = ", ".join(f"{k} {v}" for k, v in sorted(s.answers.items()))
    print(f"requests during the run: {s.requests}, answered {s.answered} ({answers}); made again from a "
          f"new Desk ID: {s.asked_again}; stuck: {stuck[0]} ({stuck[1]} of them on a link that closed before "
          f"the answer)")
    if args.trace:
        bench.report_stuck()


if __name__ == "__main__":
    main()
