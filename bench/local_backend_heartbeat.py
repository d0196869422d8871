#!/usr/bin/env python3
"""Heartbeat latency of murvello-local-backend as its history grows.

Starts the local backend on a fresh data file, makes a guardian, a family and
a paired child's computer, then sends 20,000 heartbeats from that computer
over one keep-alive connection. Prints the median latency of the first and
the last 500 heartbeats and their ratio; exits 1 when the last ones take more
than twice as long as the first (a request's cost growing with history).

    bench/local_backend_heartbeat.py [--count N] [--binary PATH]

Builds the default preset's murvello-local-backend unless --binary is given.
"""
import argparse
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY = "bench-key"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=20000)
    parser.add_argument("--binary")
    args = parser.parse_args()
    binary = args.binary
    if not binary:
        subprocess.run(f'. scripts/build-env && cmake --build --preset default --target murvello-local-backend >/dev/null',
                       shell=True, check=True, cwd=ROOT, executable="/bin/bash")
        binary = os.path.join(ROOT, "build/default/bin/murvello-local-backend")

    with tempfile.TemporaryDirectory() as folder:
        backend = subprocess.Popen([binary, "--data", os.path.join(folder, "backend.sqlite"), "--port", "0",
                                    "--key", KEY], stdout=subprocess.PIPE, text=True)
        try:
            run(backend, args.count)
        finally:
            backend.terminate()
            backend.wait()


def wait_line(backend, pattern):
    while True:
        line = backend.stdout.readline()
        if not line:
            sys.exit("the backend stopped")
        found = re.search(pattern, line)
        if found:
            return found.group(1)


def run(backend, count):
    url = wait_line(backend, r"listening on (http://127\.0\.0\.1:\d+)")
    port = int(url.rsplit(":", 1)[1])
    connection = http.client.HTTPConnection("127.0.0.1", port)

    def call(path, body, session=None):
        headers = {"apikey": KEY, "Content-Type": "application/json"}
        if session:
            headers["Authorization"] = "Bearer " + session
        connection.request("POST", path, json.dumps(body), headers)
        reply = connection.getresponse()
        data = reply.read()
        if reply.status >= 300:
            sys.exit(f"{path}: {reply.status} {data[:200]!r}")
        return json.loads(data) if data else None

    credentials = {"email": "bench@example.com", "password": "bench-secret"}
    call("/auth/v1/signup", credentials)
    code = wait_line(backend, r"e-mail for bench@example\.com: code (\d{6})")
    session = call("/auth/v1/verify", {"type": "signup", "email": credentials["email"], "token": code})["access_token"]
    family = call("/rest/v1/rpc/create_family", {"p_name": "Bench"}, session)
    invite = call("/rest/v1/rpc/create_invite", {"p_family_id": family, "p_display_name": "Kid"}, session)
    token = "b" * 44
    call("/rest/v1/rpc/device_pair", {"p_code": invite, "p_device_token": token})

    latencies = []
    for i in range(count):
        started = time.perf_counter()
        call("/rest/v1/rpc/device_report_heartbeat", {"p_device_token": token, "p_enforcement_state": {"protection": "active"}})
        latencies.append(time.perf_counter() - started)
        if (i + 1) % 5000 == 0:
            print(f"{i + 1} heartbeats, latest median {statistics.median(latencies[-500:]) * 1000:.2f} ms", flush=True)

    window = min(500, count // 2)
    first = statistics.median(latencies[:window])
    last = statistics.median(latencies[-window:])
    print(f"first {window}: median {first * 1000:.2f} ms; last {window}: median {last * 1000:.2f} ms; "
          f"ratio {last / first:.2f}")
    if last > 2 * first:
        sys.exit(1)


if __name__ == "__main__":
    main()
