#!/usr/bin/python3
"""A real scrape of mirrant-signal's /metrics: Debian's Prometheus scrapes
the server's metrics port every second while this script drives the server
over raw WebSocket and HTTP connections, and every metric is read back from
Prometheus's query API as it moves. The same text is also checked with
promtool and with the Prometheus client's text-format parser. The server runs
in fleet mode on its own Redis, which is stopped and started again to move the
link's state and reconnect count, and /healthz with it.

Usage: metrics_scrape_test.py PATH/TO/mirrant-signal
"""

import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

from prometheus_client.parser import text_string_to_metric_families


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_get(url, timeout=5):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            return r.status, r.read().decode(), dict(r.headers)
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode(), dict(e.headers)
    except (urllib.error.URLError, OSError):
        return 0, "", {}  # not listening (yet)


class Ws:
    """Just enough of a WebSocket client: masked text frames out, frames in."""

    def __init__(self, port, rcvbuf=None):
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(5)
        self.sock.connect(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           f"Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            head += self.sock.recv(1)
        assert head.startswith(b"HTTP/1.1 101"), head
        self.desk = self.expect("registered")["device_id"]

    def send_frame(self, payload, opcode=1, masked=True):
        data = payload.encode() if isinstance(payload, str) else payload
        head = bytes([0x80 | opcode])
        n = len(data)
        mask_bit = 0x80 if masked else 0
        if n < 126:
            head += bytes([mask_bit | n])
        elif n < 65536:
            head += bytes([mask_bit | 126]) + struct.pack("!H", n)
        else:
            head += bytes([mask_bit | 127]) + struct.pack("!Q", n)
        if masked:
            key = os.urandom(4)
            data = bytes(b ^ key[i % 4] for i, b in enumerate(data))
            head += key
        self.sock.sendall(head + data)

    def send(self, message):
        self.send_frame(json.dumps(message))

    def _read(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise ConnectionError("closed")
            out += chunk
        return out

    def recv(self):
        b0, b1 = self._read(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", self._read(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self._read(8))[0]
        return b0 & 0x0F, self._read(n)

    def expect(self, kind):
        while True:
            op, payload = self.recv()
            if op == 1:
                message = json.loads(payload)
                if message.get("type") == kind:
                    return message

    def closed(self, timeout=5):
        """True once the server ends the connection (a close frame or EOF)."""
        self.sock.settimeout(timeout)
        try:
            while True:
                op, _ = self.recv()
                if op == 8:
                    return True
        except (ConnectionError, OSError):
            return True
        except socket.timeout:
            return False


class Scrape:
    def __init__(self, signal_bin):
        self.tmp = tempfile.mkdtemp(prefix="mirrant-scrape-")
        self.procs = []
        self.redis_port = free_port()
        self.start_redis()
        # --resume-grace 0: a desk whose socket this test resets would
        # otherwise stay parked (and registered) for its client to resume.
        self.server = self.spawn([
            signal_bin, "--listen", "127.0.0.1:0", "--metrics-listen", "127.0.0.1:0", "--threads", "2",
            "--redis", f"redis://127.0.0.1:{self.redis_port}", "--redis-ttl", "3",
            "--max-frame", "1024", "--send-queue-bytes", "16384", "--idle-timeout", "4",
            "--handshake-timeout", "1", "--msg-rate", "20", "--msg-burst", "20", "--resume-grace", "0",
            "--turn-uris", "turn:127.0.0.1:3478", "--turn-secret", "scrape-secret", "--stun-urls", "none",
        ], stdout=subprocess.PIPE)
        lines = [self.server.stdout.readline().decode(), self.server.stdout.readline().decode()]
        self.port = int(lines[0].strip().rsplit(":", 1)[1])
        assert lines[1].startswith("metrics on "), lines
        self.metrics = lines[1].split()[-1]
        self.prom_port = free_port()
        config = os.path.join(self.tmp, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 900ms\n"
                    "scrape_configs:\n  - job_name: mirrant\n    static_configs:\n"
                    f"      - targets: ['{self.metrics}']\n")
        self.spawn(["prometheus", f"--config.file={config}", f"--storage.tsdb.path={self.tmp}/data",
                    f"--web.listen-address=127.0.0.1:{self.prom_port}"], stdout=subprocess.DEVNULL)
        self.clients = []

    def spawn(self, argv, **kw):
        p = subprocess.Popen(argv, stderr=open(os.path.join(self.tmp, os.path.basename(argv[0]) + ".log"), "ab"),
                             **kw)
        self.procs.append(p)
        return p

    def start_redis(self):
        self.redis = self.spawn(["redis-server", "--port", str(self.redis_port), "--bind", "127.0.0.1",
                                 "--save", "", "--appendonly", "no"], stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.redis_port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("redis did not start")

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def keepalive(self):
        for c in self.clients:
            c.send({"type": "ping", "timestamp_ms": int(time.time() * 1000)})

    def query(self, expr):
        status, body, _ = http_get(f"http://127.0.0.1:{self.prom_port}/api/v1/query?"
                                   + urllib.parse.urlencode({"query": expr}))
        if status != 200:
            return None
        result = json.loads(body)["data"]["result"]
        return float(result[0]["value"][1]) if result else None

    def until(self, expr, want, what, timeout=20):
        """Waits until Prometheus has scraped `expr` at `want`."""
        deadline = time.monotonic() + timeout
        got = None
        while time.monotonic() < deadline:
            got = self.query(expr)
            if got == want:
                print(f"ok   {what}: {expr} = {want:g}")
                return
            self.keepalive()
            time.sleep(0.25)
        raise AssertionError(f"{what}: {expr} is {got}, expected {want}")


def main():
    s = Scrape(sys.argv[1])
    try:
        run(s)
    finally:
        s.stop()
    print("all metrics moved as driven")


def run(s):
    # The target is up and the text is valid for promtool and the client parser.
    s.until('up{job="mirrant"}', 1, "scrape target up")
    status, text, headers = http_get(f"http://{s.metrics}/metrics")
    assert status == 200 and headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8", headers
    lint = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True)
    assert lint.returncode == 0, lint.stdout + lint.stderr
    families = {f.name: f for f in text_string_to_metric_families(text)}
    for name in ("mirrant_connections_open", "mirrant_desks_registered", "mirrant_sessions_in_progress",
                 "mirrant_requests_pending", "mirrant_messages_relayed", "mirrant_connections_dropped",
                 "mirrant_messages_refused", "mirrant_turn_credentials", "mirrant_redis_up",
                 "mirrant_redis_reconnects", "mirrant_worker_queue_frames", "mirrant_worker_connections"):
        assert name in families, f"{name} missing from the scrape"
    workers = {sample.labels["worker"] for sample in families["mirrant_worker_queue_frames"].samples}
    assert workers == {"0", "1"}, workers
    # Only the metrics port has /metrics; both answer /healthz.
    assert http_get(f"http://127.0.0.1:{s.port}/metrics")[0] == 404
    assert http_get(f"http://127.0.0.1:{s.port}/healthz")[:2] == (200, '{"status":"ok"}')

    # Desks, a request, a session, relays of each type. Open connections
    # count the scraper's own.
    scraper = s.query("mirrant_connections_open")
    viewer, host = Ws(s.port), Ws(s.port)
    s.clients += [viewer, host]
    s.until("mirrant_desks_registered", 2, "two desks")
    s.until("mirrant_connections_open", scraper + 2, "two more connections")
    s.until("sum(mirrant_worker_connections)", scraper + 2, "connections per worker")
    viewer.send({"type": "connect_request", "target_id": host.desk, "view_only": False})
    sid = host.expect("incoming_connection")["session_id"]
    s.until("mirrant_requests_pending", 1, "a request waiting")
    host.send({"type": "connect_response", "session_id": sid, "accepted": True,
               "permissions": {"allow_control": True}})
    host.expect("session_established")
    viewer.expect("session_established")
    s.until("mirrant_sessions_in_progress", 1, "a session")
    s.until("mirrant_requests_pending", 0, "no request waiting")
    viewer.send({"type": "sdp_offer", "session_id": sid, "sdp": "v=0"})
    host.expect("sdp_offer")
    host.send({"type": "sdp_answer", "session_id": sid, "sdp": "v=0"})
    viewer.expect("sdp_answer")
    for _ in range(3):
        viewer.send({"type": "ice_candidate", "session_id": sid, "candidate": "candidate:1", "sdp_mid": "0",
                     "sdp_mline_index": 0})
        host.expect("ice_candidate")
    for kind, n in (("sdp_offer", 1), ("sdp_answer", 1), ("ice_candidate", 3)):
        s.until(f'mirrant_messages_relayed_total{{type="{kind}"}}', n, f"{kind} relayed")

    # TURN credentials: issued to a registered desk, refused to an unknown one.
    assert http_get(f"http://127.0.0.1:{s.port}/api/turn/credentials?device_id={host.desk}")[0] == 200
    unknown = "100000000" if host.desk != "100000000" else "100000001"
    assert http_get(f"http://127.0.0.1:{s.port}/api/turn/credentials?device_id={unknown}")[0] == 200
    s.until('mirrant_turn_credentials_total{result="issued"}', 1, "TURN issued")
    s.until('mirrant_turn_credentials_total{result="refused"}', 1, "TURN refused")

    # Refusals by code: bad JSON, and a burst over the message rate.
    noisy = Ws(s.port)
    noisy.send_frame("not json")
    assert noisy.expect("error")["code"] == "bad_json"
    s.until('mirrant_messages_refused_total{code="bad_json"}', 1, "bad JSON refused")
    for _ in range(30):
        noisy.send({"type": "ping", "timestamp_ms": 0})
    # How many of the burst's last pings are refused depends on the refill meanwhile.
    s.until('clamp_max(mirrant_messages_refused_total{code="rate_limited"}, 1)', 1, "rate-limited refusals")
    noisy.sock.close()

    # Drops by reason.
    big = Ws(s.port)
    big.send_frame("x" * 2000)
    assert big.closed(), "an oversized frame did not close the connection"
    s.until('mirrant_connections_dropped_total{reason="frame_size"}', 1, "frame size")
    bad = Ws(s.port)
    bad.send_frame("{}", masked=False)
    assert bad.closed(), "an unmasked frame did not close the connection"
    s.until('mirrant_connections_dropped_total{reason="protocol_error"}', 1, "protocol error")
    slow = Ws(s.port, rcvbuf=4096)
    slow.sock.settimeout(0.5)
    try:
        for _ in range(2000):  # each answered with an error it never reads
            slow.send_frame("not json")
            time.sleep(0.002)
    except OSError:
        pass  # dropped meanwhile
    s.until('mirrant_connections_dropped_total{reason="slow_reader"}', 1, "slow reader")
    half = socket.create_connection(("127.0.0.1", s.port))
    half.sendall(b"GET /ws HTTP/1.1\r\nHost: x\r\n")
    s.until('mirrant_connections_dropped_total{reason="handshake_timeout"}', 1, "handshake timeout")
    half.close()
    quiet = Ws(s.port)  # never pings: dropped after --idle-timeout
    s.until('mirrant_connections_dropped_total{reason="idle_timeout"}', 1, "idle timeout")
    quiet.sock.close()

    # The Redis link: down, /healthz 503 with the reason; back, one reconnect.
    s.until("mirrant_redis_up", 1, "Redis up")
    s.until("mirrant_redis_reconnects_total", 0, "no reconnect yet")
    s.redis.terminate()
    s.redis.wait(5)
    s.until("mirrant_redis_up", 0, "Redis down")
    status, body, _ = http_get(f"http://127.0.0.1:{s.port}/healthz")
    assert (status, json.loads(body)) == (503, {"status": "unavailable", "reason": "redis unreachable"}), body
    s.start_redis()
    s.until("mirrant_redis_up", 1, "Redis back")
    s.until("mirrant_redis_reconnects_total", 1, "one reconnect")
    assert http_get(f"http://127.0.0.1:{s.port}/healthz")[0] == 200

    # The session ends and both desks leave.
    viewer.send({"type": "disconnect", "session_id": sid, "reason": "User disconnected"})
    host.expect("peer_disconnected")
    s.until("mirrant_sessions_in_progress", 0, "the session ended")
    s.clients.clear()
    viewer.sock.close()
    host.sock.close()
    s.until("mirrant_desks_registered", 0, "no desks")


if __name__ == "__main__":
    main()
