#!/usr/bin/env python3
"""The run command (scripts/run) as a person restarts and drives it.

- The local backend takes its port again while the connections of its last
  run are still closing (TIME_WAIT), so a restarted run keeps its address;
  a port that a program listens on is named, never silently passed over.
- A running computer's service is stopped and started alone, with
  `scripts/run --second-device --service stop|start`, while its app runs on.

Usage: run_command_test.py <build folder>
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = ""


def wait_for(done, what, bound=60.0):
    end = time.monotonic() + bound
    delay = 0.02
    while time.monotonic() < end:
        value = done()
        if value:
            return value
        time.sleep(delay)
        delay = min(delay * 1.5, 0.5)
    raise AssertionError(f"waited a minute for {what}")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def tcp_states(port):
    """The states (hex, as /proc writes them) of the TCP sockets on this local port."""
    states = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as lines:
                next(lines)
                for line in lines:
                    fields = line.split()
                    if int(fields[1].rsplit(":", 1)[1], 16) == port:
                        states.append(fields[3])
        except FileNotFoundError:
            pass
    return states


def run_support(command):
    return subprocess.run(["bash", "-c", f"source scripts/run-support; {command}"], cwd=ROOT,
                          capture_output=True, text=True, timeout=60)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def start_backend(folder, port):
    return subprocess.Popen([os.path.join(BIN, "murvello-local-backend"), "--data", os.path.join(folder, "backend.sqlite"),
                             "--port", str(port), "--key", "test-key"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def listening_pid(port):
    found = run_support(f"tcp_listener {port}")
    return found.stdout.strip() if found.returncode == 0 else ""


def ask(port):
    """One keyed request on a connection kept open; the connection and the status line."""
    client = socket.create_connection(("127.0.0.1", port), timeout=60)
    client.sendall(b"GET /rest/v1/ HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: test-key\r\n\r\n")
    head = b""
    while b"\r\n" not in head:
        chunk = client.recv(4096)
        if not chunk:
            break
        head += chunk
    return client, head.split(b"\r\n", 1)[0]


class BackendPort(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="run-port-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_the_backend_takes_its_port_again_over_closing_connections(self):
        port = free_port()
        backend = start_backend(self.folder, port)
        self.addCleanup(backend.kill)
        wait_for(lambda: f"(pid {backend.pid})" in listening_pid(port), "the backend to listen")
        client, status = ask(port)
        self.assertIn(b" 200", status)
        backend.terminate()
        backend.wait(timeout=60)
        # The server closed first: once the client closes too, the server's
        # side of the connection waits in TIME_WAIT on the backend's port.
        wait_for(lambda: client.recv(4096) == b"", "the stopped backend's connection to close")
        client.close()
        wait_for(lambda: "06" in tcp_states(port), "a connection in TIME_WAIT on the port")

        self.assertEqual(listening_pid(port), "", "a closing connection holds no listener: the run keeps its port")
        again = start_backend(self.folder, port)
        self.addCleanup(again.kill)
        wait_for(lambda: f"(pid {again.pid})" in listening_pid(port) or again.poll() is not None,
                 "the restarted backend to listen or end")
        self.assertIsNone(again.poll(), f"the restarted backend could not take port {port}")
        self.assertIn("06", tcp_states(port), "the old connection was still closing")
        client, status = ask(port)
        client.close()
        self.assertIn(b" 200", status)
        again.terminate()
        again.wait(timeout=60)

    def test_a_program_listening_on_the_port_is_named(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            self.assertIn(f"(pid {os.getpid()})", listening_pid(port))


class ServiceAlone(unittest.TestCase):
    """A second computer run by scripts/run against a backend of the test's own."""

    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="run-service-")
        self.addCleanup(shutil.rmtree, self.build, True)
        os.makedirs(os.path.join(self.build, "bin"))
        for program in ("murvello", "murvello-service", "murvello-local-backend"):
            os.symlink(os.path.join(BIN, program), os.path.join(self.build, "bin", program))
        port = free_port()
        self.backend = start_backend(self.build, port)
        self.addCleanup(self.backend.kill)
        wait_for(lambda: f"(pid {self.backend.pid})" in listening_pid(port), "the backend to listen")
        with open(os.path.join(self.build, "run-backend.env"), "w") as env:
            env.write(f"backend_url=http://127.0.0.1:{port}\nbackend_key=test-key\nbackend_pid={self.backend.pid}\n")
        runtime = os.path.join(self.build, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(MURVELLO_RUN_BUILD=self.build, QT_QPA_PLATFORM="offscreen", HOME=self.build,
                        XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(self.build, "config"))

    def control(self, action):
        return subprocess.run([os.path.join(ROOT, "scripts/run"), "--second-device", "--service", action], cwd=ROOT,
                              env=self.env, capture_output=True, text=True, timeout=120)

    def state(self):
        try:
            with open(os.path.join(self.build, "run-service-2.state")) as state:
                return state.read().strip()
        except FileNotFoundError:
            return ""

    def children(self, parent, name):
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    text = stat.read()
            except OSError:
                continue
            comm = text[text.index("(") + 1:text.rindex(")")]
            if comm == name and int(text.rsplit(")", 1)[1].split()[2]) == parent and alive(int(entry)):
                found.append(int(entry))
        return found

    def test_the_second_computers_service_stops_and_starts_while_its_app_runs(self):
        idle = self.control("stop")
        self.assertNotEqual(idle.returncode, 0)
        self.assertIn("not running from scripts/run", idle.stderr)

        log = open(os.path.join(self.build, "run.log"), "w")
        self.addCleanup(log.close)
        run = subprocess.Popen([os.path.join(ROOT, "scripts/run"), "--second-device"], cwd=ROOT, env=self.env,
                               stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(lambda: run.poll() is None and os.killpg(run.pid, signal.SIGKILL))
        wait_for(lambda: self.state().startswith("running") and self.children(run.pid, "murvello"),
                 "the second computer's service and app")
        app = self.children(run.pid, "murvello")[0]
        first = self.children(run.pid, "murvello-servic")[0]

        stopped = self.control("stop")
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        self.assertIn("stopped", stopped.stdout)
        self.assertFalse(alive(first), "the service is gone")
        self.assertTrue(alive(app), "the app runs on")
        self.assertIsNone(run.poll())

        started = self.control("start")
        self.assertEqual(started.returncode, 0, started.stderr)
        second = self.children(run.pid, "murvello-servic")
        self.assertEqual(len(second), 1)
        self.assertNotEqual(second[0], first)
        self.assertIn(f"running (pid {second[0]})", started.stdout)
        self.assertTrue(alive(app))

        run.send_signal(signal.SIGTERM)
        run.wait(timeout=60)
        wait_for(lambda: not alive(app) and not alive(second[0]), "the app and the service to end with the run")
        self.assertEqual(self.state(), "", "the state file goes with the run")
        with open(os.path.join(self.build, "run.log")) as terminal:
            said = terminal.read()
        self.assertIn("stopping murvello-service for the second computer (the app keeps running)", said)
        self.assertEqual(said.count("starting murvello-service for the second computer"), 2, said)


if __name__ == "__main__":
    BIN = os.path.join(os.path.abspath(sys.argv.pop(1)), "bin")
    unittest.main(verbosity=2)
