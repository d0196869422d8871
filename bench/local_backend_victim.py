#!/usr/bin/env python3
"""How long one caller of murvello-local-backend waits while another asks a lot.

The server answers on one thread, so whatever one request or socket costs,
every other caller waits for. For each heavy request below, a fresh backend
is started on its own data file and seeded; a victim (another user, in another
family) then reads a small table every 10 ms over its own connection while
the heavy request runs, and the victim's latency is reported (p50 and max).

    realtime-in     a key-only websocket joins 32 channels x 32 bindings, each
                    filtered on a 1,000-timestamp in list; the owner writes 5 rows
    in-timestamps   an in filter of 3,000 timestamps over 10,000 own rows
    embeds          a select of 5,000 side-by-side embeds (finding no rows) over 300 own rule sets
    limit-1         limit=1 over 200,001 own rows, from 4 connections for 5 s
    over-cap        a read of all of those 200,001 rows (past the row bound)
    big-answer      a read of 2,000 own rows of 100 kB each
    auth-refreshed  keyless /auth/ requests after 10,000 refreshes
    auth-metadata   sign-ins after 771 sign-ups carrying 15 kB of metadata

The goal is a victim max of 1 s or less for each; exits 1 when one is above.

    bench/local_backend_victim.py [--cases a,b] [--binary PATH] [--timeout 90]

Builds the default preset's murvello-local-backend unless --binary is given.
A heavy request not answered within --timeout seconds is given up (its case's
backend is stopped) and reported as such.
"""
import argparse
import base64
import http.client
import json
import os
import queue
import re
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY = "bench-key"


class Backend:
    """The program on a fresh data file; its terminal read by a thread, so its
    e-mail lines never fill the pipe."""

    def __init__(self, binary, folder):
        self.process = subprocess.Popen([binary, "--data", os.path.join(folder, f"{uuid.uuid4().hex}.sqlite"),
                                         "--port", "0", "--key", KEY], stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.codes = {}
        self.ready = threading.Event()
        self.port = None
        threading.Thread(target=self._read, daemon=True).start()
        if not self.ready.wait(30):
            sys.exit("the backend did not start")

    def _read(self):
        for line in self.process.stdout:
            found = re.search(r"listening on http://127\.0\.0\.1:(\d+)", line)
            if found:
                self.port = int(found.group(1))
                self.ready.set()
            found = re.search(r"e-mail for (\S+): code (\d{6})", line)
            if found:
                self.codes[found.group(1)] = found.group(2)

    def code(self, email):
        for _ in range(3000):
            if email in self.codes:
                return self.codes.pop(email)
            time.sleep(0.01)
        sys.exit(f"no code for {email}")

    def stop(self):
        self.process.kill()
        self.process.wait()


class Client:
    def __init__(self, port, session=None, timeout=600):
        self.port = port
        self.session = session
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)

    def call(self, method, path, body=None, prefer=None, key=True, check=True):
        headers = {"Content-Type": "application/json"}
        if key:
            headers["apikey"] = KEY
            headers["Authorization"] = "Bearer " + (self.session or KEY)
        if prefer:
            headers["Prefer"] = prefer
        data = None if body is None else (body if isinstance(body, (bytes, str)) else json.dumps(body))
        self.connection.request(method, path, data, headers)
        reply = self.connection.getresponse()
        answer = reply.read()
        if check and reply.status >= 300:
            raise RuntimeError(f"{method} {path[:80]}: {reply.status} {answer[:200]!r}")
        return reply.status, (json.loads(answer) if answer and answer[:1] in (b"[", b"{", b'"') else answer)


def sign_up(backend, email, password="bench-secret", data=None):
    client = Client(backend.port)
    body = {"email": email, "password": password}
    if data:
        body["data"] = data
    client.call("POST", "/auth/v1/signup", body)
    _, verified = client.call("POST", "/auth/v1/verify", {"type": "signup", "email": email, "token": backend.code(email)})
    return verified


def guardian(backend):
    """A signed-in user with a family of their own: (client, user id, family id, session)."""
    email = f"g-{uuid.uuid4().hex[:10]}@example.com"
    verified = sign_up(backend, email)
    client = Client(backend.port, verified["access_token"])
    _, family = client.call("POST", "/rest/v1/rpc/create_family", {"p_name": "Bench"})
    return client, verified["user"]["id"], family, verified


class Victim:
    """Another family's guardian reading a small table every 10 ms."""

    def __init__(self, backend):
        client, _, _, _ = guardian(backend)
        self.client = client
        self.latencies = []
        self.running = threading.Event()
        self.thread = None

    def start(self):
        self.running.set()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        time.sleep(0.2)

    def _run(self):
        while self.running.is_set():
            started = time.perf_counter()
            try:
                self.client.call("GET", "/rest/v1/families?select=id,name")
            except Exception:  # noqa: BLE001 - a reset counts as the wait it cost
                self.client = Client(self.client.port, self.client.session)
            self.latencies.append(time.perf_counter() - started)
            time.sleep(0.01)

    def stop(self):
        self.running.clear()
        self.thread.join()
        return self.latencies


def post_rows(client, table, rows, per_request):
    for first in range(0, len(rows), per_request):
        client.call("POST", f"/rest/v1/{table}", rows[first:first + per_request], prefer="return=minimal")


# --- a minimal websocket client (text frames, masked as a client must) ------

def ws_open(port, query):
    sock = socket.create_connection(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /realtime/v1/websocket?{query} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += sock.recv(4096)
    if b" 101 " not in head.split(b"\r\n")[0]:
        sys.exit(f"websocket refused: {head[:100]!r}")
    # Whatever the server sends is read and dropped, so nothing piles up unread.
    threading.Thread(target=lambda: [None for _ in iter(lambda: sock.recv(65536), b"")], daemon=True).start()
    return sock


def ws_send(sock, text):
    payload = text.encode()
    mask = os.urandom(4)
    size = len(payload)
    if size < 126:
        header = struct.pack("!BB", 0x81, 0x80 | size)
    elif size < 65536:
        header = struct.pack("!BBH", 0x81, 0x80 | 126, size)
    else:
        header = struct.pack("!BBQ", 0x81, 0x80 | 127, size)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    sock.sendall(header + mask + masked)


# --- the cases: each seeds, then returns the heavy request to run ------------

def case_realtime_in(backend):
    client, user, _, _ = guardian(backend)
    sock = ws_open(backend.port, f"apikey={KEY}&vsn=1.0.0")
    items = ",".join(time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(1_700_000_000 + i)) for i in range(1000))
    binding = {"event": "*", "schema": "public", "table": "feedback", "filter": f"created_at=in.({items})"}
    for j in range(32):
        ws_send(sock, json.dumps({"topic": f"realtime:bench{j}", "event": "phx_join", "ref": str(j),
                                  "payload": {"config": {"postgres_changes": [binding] * 32}}}))
        # Each reply echoes the bindings: read before the next, or the
        # socket is closed for leaving its messages unread.
        time.sleep(0.3)
    time.sleep(1)

    def heavy():
        for i in range(5):
            client.call("POST", "/rest/v1/feedback", {"user_id": user, "title": f"change {i}", "body": "b"},
                        prefer="return=minimal")
        sock.close()
    return heavy


def case_in_timestamps(backend):
    client, user, _, _ = guardian(backend)
    rows = [{"user_id": user, "title": "t", "body": "b",
             "created_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(1_700_000_000 + i))} for i in range(10_000)]
    post_rows(client, "feedback", rows, 5000)
    stamps = ",".join(time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(1_700_000_000 + 3 * i)) for i in range(3000))

    def heavy():
        client.call("GET", f"/rest/v1/feedback?select=id&created_at=in.({stamps})", check=False)
    return heavy


def case_embeds(backend):
    client, _, family, _ = guardian(backend)
    sets = [{"id": str(uuid.uuid4()), "family_id": family, "name": f"set {i}"} for i in range(300)]
    post_rows(client, "rule_sets", sets, 100)
    # No rules: embeds that find nothing produce no row, so only their work counts.
    select = "id," + ",".join(["rules(id)"] * 5000)

    def heavy():
        client.call("GET", f"/rest/v1/rule_sets?select={select}", check=False)
    return heavy


def many_rows(backend, count):
    client, user, _, _ = guardian(backend)
    rows = [{"user_id": user, "title": "t", "body": "b"} for _ in range(count)]
    post_rows(client, "feedback", rows, 10_000)
    return client


def case_limit_one(backend):
    client = many_rows(backend, 200_001)

    def heavy():
        stop = time.perf_counter() + 5

        def ask():
            mine = Client(backend.port, client.session)
            while time.perf_counter() < stop:
                mine.call("GET", "/rest/v1/feedback?select=id&limit=1")
        threads = [threading.Thread(target=ask) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    return heavy


def case_over_cap(backend):
    client = many_rows(backend, 200_001)

    def heavy():
        client.call("GET", "/rest/v1/feedback?select=id,title,body", check=False)
    return heavy


def case_big_answer(backend):
    client, user, _, _ = guardian(backend)
    pad = "x" * 100_000
    for _ in range(200):
        client.call("POST", "/rest/v1/feedback", [{"user_id": user, "title": "t", "body": pad}] * 10,
                    prefer="return=minimal")

    def heavy():
        client.call("GET", "/rest/v1/feedback", check=False)
    return heavy


def case_auth_refreshed(backend):
    _, _, _, verified = guardian(backend)
    refresher = Client(backend.port)
    token = verified["refresh_token"]
    for _ in range(10_000):
        _, session = refresher.call("POST", "/auth/v1/token?grant_type=refresh_token", {"refresh_token": token})
        token = session["refresh_token"]

    def heavy():
        keyless = Client(backend.port)
        stop = time.perf_counter() + 5
        while time.perf_counter() < stop:
            keyless.call("GET", "/auth/v1/user", key=False, check=False)
    return heavy


def case_auth_metadata(backend):
    email = f"m-{uuid.uuid4().hex[:10]}@example.com"
    sign_up(backend, email)
    pad = "m" * 15_000
    signer = Client(backend.port)
    for i in range(771):
        signer.call("POST", "/auth/v1/signup", {"email": f"s{i}-{uuid.uuid4().hex[:6]}@example.com",
                                               "password": "bench-secret", "data": {"pad": pad}})

    def heavy():
        stop = time.perf_counter() + 5
        while time.perf_counter() < stop:
            signer.call("POST", "/auth/v1/token?grant_type=password", {"email": email, "password": "bench-secret"})
    return heavy


CASES = {
    "realtime-in": case_realtime_in,
    "in-timestamps": case_in_timestamps,
    "embeds": case_embeds,
    "limit-1": case_limit_one,
    "over-cap": case_over_cap,
    "big-answer": case_big_answer,
    "auth-refreshed": case_auth_refreshed,
    "auth-metadata": case_auth_metadata,
}


def run_case(binary, folder, name, timeout):
    backend = Backend(binary, folder)
    try:
        heavy = CASES[name](backend)
        victim = Victim(backend)
        victim.start()
        done = threading.Event()
        failure = []

        def attack():
            try:
                heavy()
            except Exception as error:  # noqa: BLE001 - reported with the figures
                failure.append(str(error)[:120])
            done.set()
        started = time.perf_counter()
        threading.Thread(target=attack, daemon=True).start()
        finished = done.wait(timeout)
        took = time.perf_counter() - started
        if not finished:
            # The server is still at it: stop it, which ends the victim's wait.
            backend.stop()
        latencies = victim.stop()
        return {"p50": statistics.median(latencies), "max": max(latencies), "took": took,
                "finished": finished, "failure": failure[0] if failure else None}
    finally:
        backend.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--binary")
    parser.add_argument("--timeout", type=float, default=90)
    args = parser.parse_args()
    binary = args.binary
    if not binary:
        subprocess.run('. scripts/build-env && cmake --build --preset default --target murvello-local-backend >/dev/null',
                       shell=True, check=True, cwd=ROOT, executable="/bin/bash")
        binary = os.path.join(ROOT, "build/default/bin/murvello-local-backend")

    worst = 0
    with tempfile.TemporaryDirectory() as folder:
        for name in args.cases.split(","):
            figures = run_case(binary, folder, name, args.timeout)
            worst = max(worst, figures["max"])
            note = "" if figures["finished"] else f" (given up after {args.timeout:.0f} s)"
            if figures["failure"]:
                note += f" ({figures['failure']})"
            print(f"{name:15} victim p50 {figures['p50'] * 1000:8.1f} ms, max {figures['max'] * 1000:9.1f} ms; "
                  f"heavy request(s) {figures['took']:.2f} s{note}", flush=True)
    sys.exit(1 if worst > 1 else 0)


if __name__ == "__main__":
    main()
