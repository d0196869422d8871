#!/usr/bin/env python3
"""What a request of murvello-local-backend costs beside other families' data.

Runs the local backend twice: on an empty data file, and on one that first
holds about --megabytes MB of other families' rows (families, members,
devices, rule sets and rules, commands, tamper events, change log, feedback).
Each time a guardian, a family and a paired child's computer are made, then
it measures the median of --count heartbeats from that computer and of
--count one-row inserts by the guardian, and the time of one 4,000-row insert
and of one report of 2,000 tamper events.

Prints the figures of both runs and exits 1 when, beside the stored rows, a
heartbeat or a one-row insert takes more than twice as long as on the empty
file, or the 4,000-row insert takes a second or more.

    bench/local_backend_store.py [--megabytes 100] [--count 300] [--binary PATH]

Builds the default preset's murvello-local-backend unless --binary is given.
"""
import argparse
import http.client
import json
import os
import re
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY = "bench-key"


def wait_line(backend, pattern):
    while True:
        line = backend.stdout.readline()
        if not line:
            sys.exit("the backend stopped")
        found = re.search(pattern, line)
        if found:
            return found.group(1)


def start(binary, data):
    backend = subprocess.Popen([binary, "--data", data, "--port", "0", "--key", KEY], stdout=subprocess.PIPE, text=True)
    url = wait_line(backend, r"listening on (http://127\.0\.0\.1:\d+)")
    return backend, int(url.rsplit(":", 1)[1])


def stop(backend):
    backend.terminate()
    backend.wait()


def fill(data, megabytes):
    """Other families' rows, written straight into the tables the backend made."""
    db = sqlite3.connect(data)
    pad = "x" * 200
    families = 0
    while os.path.getsize(data) < megabytes * 1024 * 1024:
        rows = {}
        for _ in range(100):
            families += 1
            family = str(uuid.uuid4())
            owner = str(uuid.uuid4())
            put = lambda table, row: rows.setdefault(table, []).append((json.dumps(row),))
            put("families", {"id": family, "name": f"Family {families}", "owner_user_id": owner})
            members = [str(uuid.uuid4()) for _ in range(3)]
            for i, member in enumerate(members):
                put("family_members", {"id": member, "family_id": family, "user_id": owner if i == 0 else None,
                                       "role": "guardian" if i == 0 else "dependent", "status": "active",
                                       "display_name": f"Member {i}"})
            devices = [str(uuid.uuid4()) for _ in range(2)]
            for i, device in enumerate(devices):
                put("devices", {"id": device, "family_member_id": members[1 + i], "name": "PC",
                                "device_token_hash": uuid.uuid4().hex + uuid.uuid4().hex, "platform": "windows"})
            rule_set = str(uuid.uuid4())
            put("rule_sets", {"id": rule_set, "family_id": family, "name": "Escola", "version": 3})
            for i in range(60):
                put("rules", {"id": str(uuid.uuid4()), "rule_set_id": rule_set, "external_id": f"r{i}",
                              "action": "block", "priority": 10, "target": {"type": "domain", "pattern": f"site{i}.example"}})
            for device in devices:
                put("device_rule_assignments", {"device_id": device, "rule_set_id": rule_set})
                for i in range(40):
                    put("device_commands", {"id": str(uuid.uuid4()), "device_id": device, "cmd": "grant_time",
                                            "params": {"minutes": 15, "note": pad}})
                for i in range(60):
                    put("tamper_events", {"id": str(uuid.uuid4()), "device_id": device, "kind": "service_stopped",
                                          "detail": {"note": pad}, "occurred_at": "2026-03-01T10:00:00Z"})
            for i in range(20):
                put("feedback", {"id": str(uuid.uuid4()), "user_id": owner, "title": "t", "body": pad})
        with db:
            for table, values in rows.items():
                db.executemany(f'INSERT INTO "{table}" (doc) VALUES (?)', values)
    db.close()
    return families


def measure(binary, data, count):
    backend, port = start(binary, data)
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port)

        def call(path, body, session=None, prefer=None):
            headers = {"apikey": KEY, "Content-Type": "application/json"}
            if session:
                headers["Authorization"] = "Bearer " + session
            if prefer:
                headers["Prefer"] = prefer
            connection.request("POST", path, json.dumps(body), headers)
            reply = connection.getresponse()
            answer = reply.read()
            if reply.status >= 300:
                sys.exit(f"{path}: {reply.status} {answer[:200]!r}")
            return json.loads(answer) if answer else None

        def timed(step):
            started = time.perf_counter()
            step()
            return time.perf_counter() - started

        email = f"bench-{uuid.uuid4().hex[:8]}@example.com"
        credentials = {"email": email, "password": "bench-secret"}
        call("/auth/v1/signup", credentials)
        code = wait_line(backend, r"e-mail for " + re.escape(email) + r": code (\d{6})")
        verified = call("/auth/v1/verify", {"type": "signup", "email": email, "token": code})
        session, user = verified["access_token"], verified["user"]["id"]
        family = call("/rest/v1/rpc/create_family", {"p_name": "Bench"}, session)
        invite = call("/rest/v1/rpc/create_invite", {"p_family_id": family, "p_display_name": "Kid"}, session)
        token = uuid.uuid4().hex + "b" * 12
        call("/rest/v1/rpc/device_pair", {"p_code": invite, "p_device_token": token})

        heartbeat = statistics.median(
            timed(lambda: call("/rest/v1/rpc/device_report_heartbeat",
                               {"p_device_token": token, "p_enforcement_state": {"protection": "active"}}))
            for _ in range(count))
        insert = statistics.median(
            timed(lambda: call("/rest/v1/feedback", {"user_id": user, "title": "one", "body": "row"}, session))
            for _ in range(count))
        many = [{"user_id": user, "title": f"row {i}", "body": "b" * 20} for i in range(4000)]
        bulk = timed(lambda: call("/rest/v1/feedback", many, session, "return=minimal"))
        events = [{"id": str(uuid.uuid4()), "kind": "service_stopped", "detail": {}} for _ in range(2000)]
        tamper = timed(lambda: call("/rest/v1/rpc/device_report_tamper_events", {"p_device_token": token, "p_events": events}))
        return {"heartbeat": heartbeat, "insert": insert, "bulk": bulk, "tamper": tamper}
    finally:
        stop(backend)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--binary")
    args = parser.parse_args()
    binary = args.binary
    if not binary:
        subprocess.run('. scripts/build-env && cmake --build --preset default --target murvello-local-backend >/dev/null',
                       shell=True, check=True, cwd=ROOT, executable="/bin/bash")
        binary = os.path.join(ROOT, "build/default/bin/murvello-local-backend")

    with tempfile.TemporaryDirectory() as folder:
        empty = os.path.join(folder, "empty.sqlite")
        full = os.path.join(folder, "full.sqlite")
        figures = {"empty": measure(binary, empty, args.count)}
        # The backend makes its tables and indexes; the rows then go straight in.
        backend, _ = start(binary, full)
        stop(backend)
        started = time.perf_counter()
        families = fill(full, args.megabytes)
        size = os.path.getsize(full) / 1024 / 1024
        print(f"stored {families} other families, {size:.0f} MB, in {time.perf_counter() - started:.0f} s", flush=True)
        figures["full"] = measure(binary, full, args.count)

    for name, values in figures.items():
        print(f"{name:5}: heartbeat median {values['heartbeat'] * 1000:.2f} ms, one-row insert median "
              f"{values['insert'] * 1000:.2f} ms, 4,000-row insert {values['bulk'] * 1000:.0f} ms, "
              f"2,000 tamper events {values['tamper'] * 1000:.0f} ms")
    heartbeat = figures["full"]["heartbeat"] / figures["empty"]["heartbeat"]
    insert = figures["full"]["insert"] / figures["empty"]["insert"]
    print(f"beside the stored rows: heartbeat x{heartbeat:.2f}, one-row insert x{insert:.2f}")
    if heartbeat > 2 or insert > 2 or figures["full"]["bulk"] >= 1:
        sys.exit(1)


if __name__ == "__main__":
    main()
