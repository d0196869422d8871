#!/usr/bin/env python3
"""Cost of an auth request of murvello-local-backend as its accounts grow.

Starts the local backend on a fresh data file and times a request without
the key, a signed-in GET /auth/v1/user and a token refresh, first with one
account, then again after 10,000 refreshes and 771 sign-ups each carrying
15 kB of user metadata. Prints each request's median and largest latency at
both points; exits 1 when a median grew more than twice (above a 2 ms floor,
under which the machine's noise rules).

    bench/local_backend_auth.py [--refreshes N] [--signups N] [--binary PATH]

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
SAMPLES = 200


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--refreshes", type=int, default=10000)
    parser.add_argument("--signups", type=int, default=771)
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
            sys.exit(run(backend, args.refreshes, args.signups))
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


class Client:
    def __init__(self, port):
        self.connection = http.client.HTTPConnection("127.0.0.1", port)

    def send(self, method, path, body=None, key=True, token=None):
        headers = {"Content-Type": "application/json"}
        if key:
            headers["apikey"] = KEY
        if token:
            headers["Authorization"] = "Bearer " + token
        self.connection.request(method, path, body=None if body is None else json.dumps(body), headers=headers)
        response = self.connection.getresponse()
        data = response.read()
        return response.status, json.loads(data) if data else None


def timed(step):
    spans = []
    for _ in range(SAMPLES):
        began = time.perf_counter()
        step()
        spans.append((time.perf_counter() - began) * 1000)
    return statistics.median(spans), max(spans)


def run(backend, refreshes, signups):
    port = int(wait_line(backend, r"listening on http://127\.0\.0\.1:(\d+)"))
    client = Client(port)
    email = "ana@example.com"
    client.send("POST", "/auth/v1/signup", {"email": email, "password": "secret1"})
    code = wait_line(backend, r"Confirmation e-mail for ana@example\.com: code (\d{6})")
    status, session = client.send("POST", "/auth/v1/verify", {"type": "signup", "email": email, "token": code})
    if status != 200:
        sys.exit(f"the sign-up was not confirmed: {status}")
    state = {"refresh": session["refresh_token"], "access": session["access_token"]}

    def refresh():
        status, answer = client.send("POST", "/auth/v1/token?grant_type=refresh_token",
                                     {"refresh_token": state["refresh"]})
        if status != 200:
            sys.exit(f"a refresh failed: {status} {answer}")
        state["refresh"], state["access"] = answer["refresh_token"], answer["access_token"]

    requests = {
        "without the key": lambda: client.send("GET", "/auth/v1/user", key=False),
        "GET /auth/v1/user": lambda: client.send("GET", "/auth/v1/user", token=state["access"]),
        "refresh": refresh,
    }
    before = {name: timed(step) for name, step in requests.items()}

    for _ in range(refreshes):
        refresh()
    metadata = {"bio": "x" * 15000}
    for i in range(signups):
        client.send("POST", "/auth/v1/signup", {"email": f"u{i}@example.com", "password": "secret1", "data": metadata})
        wait_line(backend, r"Confirmation e-mail for (u\d+@example\.com)")
    after = {name: timed(step) for name, step in requests.items()}

    grew = False
    print(f"auth requests, median / largest of {SAMPLES} (ms): one account | after {refreshes} refreshes and "
          f"{signups} sign-ups of 15 kB")
    for name in requests:
        (p50_before, max_before), (p50_after, max_after) = before[name], after[name]
        print(f"  {name:20} {p50_before:7.2f} / {max_before:7.2f} | {p50_after:7.2f} / {max_after:7.2f}")
        grew = grew or p50_after > 2 * max(p50_before, 2.0)
    if grew:
        print("an auth request grew with the accounts")
        return 1
    return 0


if __name__ == "__main__":
    main()
