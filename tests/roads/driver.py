"""The road driver: the run command's programs on a private display, worked as a person does.

Starts Xvfb, a session bus (which starts the accessibility bus on demand), the
local backend, one service per computer and the real app, each on its own
temporary folders and loopback ports. Controls are found by accessible role and
name, as a screen reader finds them, and worked with real input (xdotool): a
pointer click at the centre of the control's on-screen extents, typed text,
keys. A control that is not exposed, not named, not on screen or too small to
click fails the road at that step, naming it. A screenshot is kept after every
step; a failing road prints the last one's path.
"""

import ctypes
import http.client
import os
import queue
import random
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
# The loopback upstream a computer's service forwards allowed names to.
from dns_responder import DnsResponder as Upstream  # noqa: E402

# Seconds for each thing awaited. A road waits for events, never for a span;
# this bound only ends a wait that would hang, so it is generous: a machine
# busy with other builds answers late, not wrongly.
WAIT = 60.0
# Seconds a whole road may run before it is stopped as hung (the ctest
# TIMEOUT in CMakeLists.txt is above it, so the driver, not ctest, ends it and
# says which wait was running).
ROAD_GUARD = 2400
# Seconds without movement after a wheel turn that say a list does not scroll
# (or a tumbler has reached its end): the one wait whose end is an answer,
# so it is long next to a frame and short next to WAIT.
SCROLL_SETTLE = 5.0
# Seconds between two checks of a wait: the first soon, as most things awaited
# are there at once or nearly, then less and less often while a wait goes on.
# A check mostly reads the app's tree over the bus, one call per node, which
# costs the app as much as the driver: polling it fast for a slow event was
# most of a road's processor time.
POLL_FIRST = 0.1
POLL_GROWTH = 1.5
POLL_MOST = 0.5
SCREEN = (1366, 900)
BOTTOM_BAR = 100  # pixels: the height of a page's bottom bar with its button
SMALLEST = 8      # pixels: a control narrower or lower than this cannot be clicked reliably


class RoadFailure(Exception):
    pass


def poll_pause(pause, check):
    """The pause before the next check: never shorter than the last check took,
    so a loaded machine, where a read of the tree is slow, is asked less often,
    not back to back."""
    return max(pause, check)


def read_line(fd, timeout, what):
    deadline = time.monotonic() + timeout
    line = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(fd, 1)
        if not chunk:
            raise RoadFailure("%s: the program ended" % what)
        if chunk == b"\n":
            return line.decode()
        line += chunk
    raise RoadFailure("%s: nothing within %.0f s" % (what, timeout))


def free_port():
    """A loopback port free for both UDP and TCP (the DNS proxy takes both).

    It lies below the ports the system hands to sockets bound to port 0: on a
    busy machine other programs' clients take those by the thousand, and one
    could take the port between this check and the service's bind."""
    handed_out_from = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            handed_out_from = int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    for _ in range(200):
        port = random.randint(1024, max(handed_out_from - 1, 2048))
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp, \
                    socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
                udp.bind(("127.0.0.1", port))
                tcp.bind(("127.0.0.1", port))
        except OSError:
            continue
        return port
    raise RoadFailure("no free loopback port")


def dns_query(port, name, timeout=2.0):
    """The answer of the DNS proxy on 127.0.0.1:port for name's A record:
    "blocked" (0.0.0.0 or NXDOMAIN), "answered" (the road's upstream's address),
    "failed" (SERVFAIL) or another rcode."""
    ident = os.getpid() & 0xFFFF
    question = b"".join(bytes([len(part)]) + part.encode() for part in name.split(".")) + b"\0"
    packet = struct.pack(">HHHHHH", ident, 0x0100, 1, 0, 0, 0) + question + struct.pack(">HH", 1, 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(timeout)
        sock.sendto(packet, ("127.0.0.1", port))
        try:
            answer, _ = sock.recvfrom(4096)
        except socket.timeout:
            return "no answer"
    _, flags, _, ancount, _, _ = struct.unpack(">HHHHHH", answer[:12])
    rcode = flags & 0xF
    if rcode == 3:
        return "blocked"
    if rcode == 2:
        return "failed"
    if rcode == 0 and ancount and answer.endswith(b"\0\0\0\0"):
        return "blocked"
    if rcode == 0 and ancount and answer.endswith(Upstream.ADDRESS):
        return "answered"
    return "rcode %d with %d answers" % (rcode, ancount)


def follow_email_link(link):
    """Where an e-mail's link sends the browser: the address its redirect names."""
    parts = urllib.parse.urlsplit(link)
    if parts.hostname not in ("127.0.0.1", "localhost"):
        raise RoadFailure("the e-mail's link leaves this computer: %s" % link)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=WAIT)
    try:
        connection.request("GET", parts.path + ("?" + parts.query if parts.query else ""))
        answer = connection.getresponse()
        location = answer.getheader("Location")
    finally:
        connection.close()
    if answer.status not in (301, 302, 303, 307, 308) or not location:
        raise RoadFailure("the e-mail's link answered %d without a redirect" % answer.status)
    return location


class Screen:
    """Screenshots of the X root window, written as PNG with the standard library."""

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                    ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                    ("bits_per_pixel", ctypes.c_int)]

    def __init__(self, display):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(self.XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise RoadFailure("cannot open the display %s" % display)
        self.root = self.x.XDefaultRootWindow(self.display)

    def save(self, path):
        width, height = SCREEN
        image = self.x.XGetImage(self.display, self.root, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return
        img = image.contents
        stride = img.bytes_per_line
        raw = ctypes.string_at(img.data, stride * img.height)
        # What XDestroyImage (a macro) does for an image from XGetImage.
        self.x.XFree(img.data)
        self.x.XFree(ctypes.cast(image, ctypes.c_void_p))
        rows = []
        for y in range(height):
            line = raw[y * stride:y * stride + width * 4]
            rgb = bytearray(width * 3)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
            rows.append(b"\0" + bytes(rgb))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(b"".join(rows), 1)) + chunk(b"IEND", b""))
        with open(path, "wb") as out:
            out.write(png)

    def close(self):
        self.x.XCloseDisplay(self.display)


class Computer:
    """One computer: its service (console mode) and its app, each on temporary folders."""

    def __init__(self, road, name):
        self.road = road
        self.name = name
        self.root = os.path.join(road.temp, name)
        self.platform = os.path.join(self.root, "platform")
        self.data = os.path.join(self.root, "service-data")
        self.app_data = os.path.join(self.root, "app-data")
        for folder in (self.platform, self.data, self.app_data):
            os.makedirs(folder)
        self.dns_port = free_port()
        self.upstream = None
        self.service = None
        self.app = None
        self.accessible = None

    def start_service(self):
        env = self.road.base_env()
        # Allowed names are answered there; blocked names never reach it.
        self.upstream = Upstream()
        env.update({
            "MURVELLO_PLATFORM_ROOT": self.platform,
            "MURVELLO_DATA_DIR": self.data,
            "MURVELLO_DNS_LISTEN": "127.0.0.1:%d" % self.dns_port,
            "MURVELLO_DNS_UPSTREAM_PRIMARY": "127.0.0.1:%d" % self.upstream.port,
            "MURVELLO_DNS_UPSTREAM_SECONDARY": "127.0.0.1:%d" % self.upstream.port,
            "MURVELLO_MANAGE_SYSTEM_DNS": "false",
        })
        # Appended: a service started again keeps the log of its earlier run.
        log = open(os.path.join(self.root, "service.log"), "ab")
        self.service = self.road.spawn([self.road.bin("murvello-service"), "--console"], env=env,
                                       stdout=log, stderr=subprocess.STDOUT)
        pipe = os.path.join(self.platform, "pipe", "murvello")
        self.road.wait(lambda: os.path.exists(pipe) or self.service.poll() is not None, "the service's pipe")
        if self.service.poll() is not None:
            raise RoadFailure("murvello-service ended at start (log: %s)" % log.name)

    def stop_service(self):
        """Ctrl+C in the service's terminal: it stops as its console stop action does."""
        self.service.send_signal(signal.SIGINT)
        try:
            self.service.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise RoadFailure("murvello-service did not stop on Ctrl+C")

    def start_app(self, language=None):
        env = self.road.base_env()
        env.update({
            "MURVELLO_PLATFORM_ROOT": self.platform,
            "XDG_DATA_HOME": self.app_data,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "MURVELLO_BACKEND_URL": self.road.backend_url,
            "MURVELLO_BACKEND_KEY": self.road.backend_key,
            "MURVELLO_CATALOG_URL": self.road.backend_url + "/catalog",
            "QT_QPA_PLATFORM": "xcb",
            "QT_QUICK_BACKEND": "software",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
        })
        if language:
            env["LANGUAGE"] = language
        log = open(os.path.join(self.root, "app.log"), "wb")
        self.app_env = env
        self.app = self.road.spawn([self.road.bin("murvello")], env=env, stdout=log, stderr=subprocess.STDOUT)
        self.accessible = self.road.wait(self._find_app, "the app on the accessibility bus")

    def _find_app(self):
        if self.app.poll() is not None:
            raise RoadFailure("the app ended (exit %s)" % self.app.returncode)
        desktop = self.road.atspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            node = desktop.getChildAtIndex(i)
            try:
                if node is not None and node.get_process_id() == self.app.pid:
                    return node
            except Exception:
                continue
        return None

    def open_link(self, link):
        """Opens a murvello:// link as the desktop does: a second murvello started
        with it, which hands it to the running app and ends."""
        second = self.road.spawn([self.road.bin("murvello"), link], env=self.app_env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            code = second.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise RoadFailure("the second murvello given the link did not end within %.0f s" % WAIT)
        if code != 0:
            raise RoadFailure("the second murvello given the link ended with %d" % code)

    def check_memory(self, limit_mb):
        """Fails when the app, having walked every screen of its role, holds more than limit_mb resident."""
        mb = rss_mb(self.app.pid) if self.app is not None and self.app.poll() is None else None
        if mb is None:
            raise RoadFailure("the app's resident memory cannot be read")
        print("memory after every screen of the role, %s's app: %.0f MB (at most %d MB)" % (self.name, mb, limit_mb),
              flush=True)
        if mb > limit_mb:
            raise RoadFailure("%s's app holds %.0f MB resident after every screen of its role, more than %d MB"
                              % (self.name, mb, limit_mb))

    def to_front(self):
        """Raises the app's window over the other computers' windows on the
        shared display, as a person brings a window forward; a click then lands
        on this computer's window."""
        def windows():
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)],
                                  capture_output=True, text=True, timeout=WAIT).stdout.split()
        found = self.road.wait(windows, "%s's app window on the display" % self.name)
        for window in found:
            subprocess.run(["xdotool", "windowraise", window], check=True, timeout=WAIT)

        # The display stacks the raised window in its own time, and a window
        # mapped late can land over it; the pointer is brought to the window's
        # middle until the window under it is this computer's.
        def on_top():
            for window in windows():
                shape = self.road.xdotool_out("getwindowgeometry", "--shell", window)
                x, y = int(shape.get("X", 0)), int(shape.get("Y", 0))
                w, h = int(shape.get("WIDTH", 0)), int(shape.get("HEIGHT", 0))
                if w <= 0 or h <= 0:
                    continue
                self.road.xdotool("mousemove", x + w // 2, y + h // 2)
                under = self.road.xdotool_out("getmouselocation", "--shell").get("WINDOW")
                if under in windows():
                    return True
                subprocess.run(["xdotool", "windowraise", window], check=True, timeout=WAIT)
            return False
        self.road.wait(on_top, "%s's app window on top of the display" % self.name)

    def memory(self):
        out = []
        for what, child in (("app", self.app), ("service", self.service)):
            if child is not None and child.poll() is None:
                out.append("%s %s" % (what, rss(child.pid)))
        return out


def rss_mb(pid):
    """The process's resident memory in MB, or None when it cannot be read."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def rss(pid):
    mb = rss_mb(pid)
    return "?" if mb is None else "%.0f MB" % mb


class Road:
    def __init__(self, name, build, source, limit):
        self.name = name
        self.build = build
        self.source = source
        self.limit = limit
        self.started = time.monotonic()
        self.children = []
        self.temp = tempfile.mkdtemp(prefix="road-%s-" % name)
        os.chmod(self.temp, 0o700)
        self.shots = os.path.join(build, "roads", name)
        shutil.rmtree(self.shots, ignore_errors=True)
        os.makedirs(self.shots)
        self.step_number = 0
        self.step_name = "start"
        self.after_step = []  # checks run at the end of every step, given its name
        self.last_shot = None
        self.last_click = None
        self.backend_lines = queue.Queue()
        self.backend_log = []
        self.computers = []
        self.screen = None
        self.backend = None
        self.atspi = None
        self.said = None  # what a screen reader spoke, once listen() is called
        self.hearing = False
        # What it met, in order, while hearing: ("notification", pid, name) as
        # spoken, ("dialog", pid, name) as shown, ("focus", pid, name) as the
        # focus moved.
        self.met = []

    # --- programs -----------------------------------------------------------------

    def bin(self, program):
        return os.path.join(self.build, "bin", program)

    def spawn(self, args, **kwargs):
        child = subprocess.Popen(args, start_new_session=True, **kwargs)
        self.children.append(child)
        return child

    def base_env(self):
        env = dict(os.environ)
        for key in ("SUPABASE_URL", "SUPABASE_ANON_KEY", "DEVICE_TOKEN", "MURVELLO_BACKEND_URL",
                    "MURVELLO_BACKEND_KEY", "WAYLAND_DISPLAY", "LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            env.pop(key, None)
        env["LANG"] = "C.UTF-8"
        return env

    def start(self):
        for tool in ("Xvfb", "dbus-daemon", "xdotool"):
            if not shutil.which(tool):
                raise RoadFailure("%s is missing (scripts/install-deps)" % tool)
        runtime = os.path.join(self.temp, "runtime")
        os.makedirs(runtime, mode=0o700)
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN,
                    "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        display = ":" + read_line(read_end, WAIT, "Xvfb").strip()
        os.close(read_end)
        # The accessibility bus that the session bus starts takes its socket
        # under XDG_RUNTIME_DIR, else under HOME: the road's own, or a road
        # running at the same time takes it over and an app goes missing.
        bus_env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=self.temp)
        # Without the display: given it, the accessibility bus's launcher also
        # publishes its address on the X root window, and Qt 6.4 apps that find
        # it there connect without ever turning accessibility on (QAccessible
        # stays inactive), so every name Qt gives in passing, a dialog's title
        # among them, is lost: each popup dialog read unnamed.
        bus_env.pop("DISPLAY", None)
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=bus_env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        address = read_line(bus.stdout.fileno(), WAIT, "dbus-daemon").strip()
        # A temporary folder of its own too: the app's link socket is named per user in it.
        tmp = os.path.join(self.temp, "tmp")
        os.makedirs(tmp)
        os.environ.update({"DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": address, "TMPDIR": tmp,
                           "XDG_RUNTIME_DIR": runtime, "NO_AT_BRIDGE": "0", "HOME": self.temp})
        os.environ.pop("WAYLAND_DISPLAY", None)
        self.screen = Screen(display)
        # The client reads the environment when it is imported.
        import pyatspi
        self.atspi = pyatspi

        self.backend_key = "road-publishable-key"
        backend = self.spawn([self.bin("murvello-local-backend"), "--data", os.path.join(self.temp, "backend.sqlite"),
                              "--port", "0", "--key", self.backend_key,
                              "--catalog", os.path.join(self.source, "local_backend", "catalog")],
                             env=self.base_env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.backend = backend
        threading.Thread(target=self._read_backend, daemon=True).start()
        line = self.backend_says(r"listening on (http://127\.0\.0\.1:\d+)", "the backend's address")
        self.backend_url = line.group(1)

    def _read_backend(self):
        for raw in self.backend.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            self.backend_log.append(line)
            self.backend_lines.put(line)

    def backend_says(self, pattern, what, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.backend_lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            found = re.search(pattern, line)
            if found:
                return found
        raise RoadFailure("the backend printed no %s within %.0f s" % (what, timeout))

    def computer(self, name):
        computer = Computer(self, name)
        self.computers.append(computer)
        computer.start_service()
        return computer

    def close(self):
        for computer in self.computers:
            print("memory at the end, %s: %s" % (computer.name, ", ".join(computer.memory())), flush=True)
        if self.backend is not None and self.backend.poll() is None:
            print("memory at the end, local backend: %s" % rss(self.backend.pid), flush=True)
        if self.screen is not None:
            self.screen.close()
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(WAIT)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait(WAIT)
        for computer in self.computers:
            if computer.upstream is not None:
                computer.upstream.close()
        shutil.rmtree(self.temp, ignore_errors=True)

    # --- steps --------------------------------------------------------------------

    def wait(self, condition, what, timeout=WAIT):
        """Polls condition until it gives a true value, which it returns. Fails
        naming what it waited for, how long, and whether the road's hang guard
        or the wait's own bound ran out."""
        started = time.monotonic()
        deadline = min(started + timeout, self.started + ROAD_GUARD)
        pause = POLL_FIRST
        while True:
            checked = time.monotonic()
            value = condition()
            if value:
                return value
            now = time.monotonic()
            if now >= deadline:
                spent = now - started
                if now >= self.started + ROAD_GUARD:
                    raise RoadFailure("the road ran %d s, its hang guard, and the last wait (%.0f s) was for %s"
                                      % (ROAD_GUARD, spent, what))
                raise RoadFailure("waited %.0f s for %s" % (spent, what))
            time.sleep(min(poll_pause(pause, now - checked), max(0.0, deadline - now)))
            pause = min(pause * POLL_GROWTH, POLL_MOST)

    def settles(self, condition, timeout):
        """Waits until condition holds, for at most timeout; says whether it did."""
        deadline = time.monotonic() + timeout
        while True:
            checked = time.monotonic()
            if condition():
                return True
            now = time.monotonic()
            if now >= deadline:
                return False
            time.sleep(min(poll_pause(0.05, now - checked), max(0.0, deadline - now)))

    def step(self, name):
        """Marks the end of a step: its screenshot, named after it."""
        self.step_number += 1
        self.step_name = name
        self.shot(name)
        print("ok %02d %s (%.1f s)" % (self.step_number, name, time.monotonic() - self.started), flush=True)
        for check in self.after_step:
            check(name)

    def shot(self, name):
        path = os.path.join(self.shots, "%02d-%s.png" % (self.step_number, re.sub(r"[^a-z0-9]+", "-", name.lower())))
        self.screen.save(path)
        self.last_shot = path
        return path

    # --- the accessibility tree -----------------------------------------------------

    def shown(self, computer):
        """The shown nodes of the computer's app with the states read on the way,
        in the tree's order. The client keeps no cache without an event loop
        (each read asks the app), so every wait that reads again sees the app's
        tree as it is: a name that stays empty there is the app's, not a stale
        copy."""
        S = self.atspi.state
        out = []

        def walk(node, depth):
            if node is None or depth > 80:
                return
            try:
                states = node.getState()
                if not states.contains(S.STATE_SHOWING) and node.getRole() != self.atspi.ROLE_APPLICATION:
                    return
                out.append((node, states))
                for i in range(node.childCount):
                    walk(node.getChildAtIndex(i), depth + 1)
            except Exception:
                return  # a node that went away while read
        walk(computer.accessible, 0)
        return out

    def nodes(self, computer):
        """The shown nodes of the computer's app, in the tree's order (see shown)."""
        return [node for node, _ in self.shown(computer)]

    def texts(self, computer):
        out = set()
        for node in self.nodes(computer):
            try:
                out.add(node.name)
                out.add(node.description)
            except Exception:
                pass
        return out

    def role(self, name):
        return getattr(self.atspi, "ROLE_" + name.upper().replace(" ", "_"))

    def find(self, computer, role, name):
        want = self.role(role) if isinstance(role, str) else role
        found = None
        # The last match in the tree's order: a page or sheet opened over another
        # comes after it, and it is the one a person sees and clicks.
        for node in self.nodes(computer):
            try:
                if node.getRole() == want and (node.name == name if isinstance(name, str) else name(node.name)):
                    found = node
            except Exception:
                continue
        return found

    def control(self, computer, role, name, timeout=WAIT):
        """The control, on screen and large enough to click; fails the step naming it otherwise."""
        node = None
        try:
            node = self.wait(lambda: self.find(computer, role, name), "%s %r" % (role, name), timeout)
        except RoadFailure:
            near = sorted({"%s %r" % (n.getRoleName(), n.name) for n in self.nodes(computer)
                           if n.getRole() == (self.role(role) if isinstance(role, str) else role)})
            raise RoadFailure("no %s named %r is exposed (the %ss shown: %s)" % (role, name, role, ", ".join(near)))
        return node

    def dialog(self, computer, title, timeout=WAIT):
        """The dialog named title. Now and then the app answers an empty name for
        a popup dialog's node, for good (read straight off the bus, not a stale
        copy; seen on the time picker); such a dialog whose own heading or label
        reads the title is taken, with a note, so the road goes on to what it
        walks."""
        def labelled(node):
            try:
                return any(node.getChildAtIndex(i).name == title for i in range(node.childCount))
            except Exception:
                return False

        def found():
            named = self.find(computer, "dialog", title)
            if named is not None:
                return named
            unnamed = self.find(computer, "dialog", "")
            return unnamed if unnamed is not None and labelled(unnamed) else None
        node = self.wait(found, "the dialog %r" % title, timeout)
        if node.name != title:
            print("note: the dialog %r reads unnamed on the bus; found by its title's label" % title, flush=True)
        return node

    def extents(self, node, what):
        box = node.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        if box.width < SMALLEST or box.height < SMALLEST:
            raise RoadFailure("%s is too small to click: %dx%d at %d,%d" % (what, box.width, box.height, box.x, box.y))
        cx, cy = box.x + box.width // 2, box.y + box.height // 2
        if not (0 <= cx < SCREEN[0] and 0 <= cy < SCREEN[1]):
            raise RoadFailure("%s is off screen: %dx%d at %d,%d" % (what, box.width, box.height, box.x, box.y))
        return cx, cy

    def hidden_by(self, computer, node):
        """Why a person could not click the node's centre now: outside the window,
        or under a control drawn after it (a bottom bar over a scrolled list)."""
        box = node.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        frame = computer.accessible.getChildAtIndex(0).queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        cx, cy = box.x + box.width // 2, box.y + box.height // 2
        if not (frame.x <= cx < frame.x + frame.width and frame.y <= cy < frame.y + frame.height):
            return "outside the window"
        later = False
        my_role, my_name, my_box = node.getRole(), node.name, (box.x, box.y, box.width, box.height)
        # Each read is a call to the app: the role first, and the name and
        # extents only of the nodes that can be the node itself or cover it.
        for other in self.nodes(computer):
            try:
                role = other.getRole()
                if not later:
                    if role != my_role or other.name != my_name:
                        continue
                    o = other.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
                    later = (o.x, o.y, o.width, o.height) == my_box
                    continue
                if role not in self.clickable:
                    continue
                o = other.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
                if (role, (o.x, o.y, o.width, o.height)) == (my_role, my_box) and other.name == my_name:
                    continue  # one that reads as the node itself
                if o.x <= cx < o.x + o.width and o.y <= cy < o.y + o.height:
                    return "under %s %r" % (other.getRoleName(), other.name)
            except Exception:
                continue  # no extents, or a node that went away while read
        return None

    def into_view(self, computer, node, what):
        """Scrolls with the wheel, as a person does, until the node's centre can be
        clicked: inside the window, clear of its bottom bar and of any control
        drawn over it. Scrolling stops when the node no longer moves."""
        self.clickable = {self.atspi.ROLE_PUSH_BUTTON, self.atspi.ROLE_CHECK_BOX, self.atspi.ROLE_RADIO_BUTTON,
                          self.atspi.ROLE_PAGE_TAB, self.atspi.ROLE_TOGGLE_BUTTON, self.atspi.ROLE_ENTRY,
                          self.atspi.ROLE_TEXT, self.atspi.ROLE_PASSWORD_TEXT}
        frame = computer.accessible.getChildAtIndex(0).queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        # Below this line a page's bottom bar may cover scrolled content, which
        # the tree does not show: a control there is scrolled up when it can be.
        top, bottom = frame.y + 60, frame.y + frame.height - BOTTOM_BAR
        last = None
        def place():
            box = node.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
            return box.x, box.y

        for _ in range(30):
            box = node.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
            cy = box.y + box.height // 2
            why = self.hidden_by(computer, node)
            if why is None and top <= cy <= bottom:
                return
            if last is not None and last == (box.x, box.y):
                break  # it does not scroll
            last = (box.x, box.y)
            middle = frame.y + frame.height // 2
            x = min(max(box.x + box.width // 2, frame.x + 1), frame.x + frame.width - 2)
            self.xdotool("mousemove", x, middle, "click", "5" if cy > middle else "4")
            # The list moves in its own time: a node still where it was after
            # SCROLL_SETTLE is one that does not scroll.
            self.settles(lambda: place() != last, SCROLL_SETTLE)
        why = self.hidden_by(computer, node)
        if why:
            raise RoadFailure("%s cannot be reached: %s" % (what, why))

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=WAIT)

    def xdotool_out(self, *args):
        """Runs an xdotool query in --shell form and gives its KEY=value lines."""
        out = subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=WAIT,
                             capture_output=True, text=True).stdout
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def click(self, computer, role, name, timeout=WAIT):
        what = "the %s %r" % (role, name)
        node = self.control(computer, role, name, timeout)
        if not node.getState().contains(self.atspi.state.STATE_ENABLED):
            self.wait(lambda: node.getState().contains(self.atspi.state.STATE_ENABLED), what + " enabled")
        self.into_view(computer, node, what)
        x, y = self.extents(node, what)
        # Two presses at one place within the double-click time make a double
        # click, which a person never means when pressing Continue twice.
        if self.last_click and abs(self.last_click[0] - x) < 5 and abs(self.last_click[1] - y) < 5:
            time.sleep(max(0.0, self.last_click[2] + 0.5 - time.monotonic()))
        self.xdotool("mousemove", x, y, "click", "1")
        self.last_click = (x, y, time.monotonic())
        return node

    def wheel_to(self, computer, role, name, value, modulus, most=40):
        """Turns a spin button with the wheel over its centre until it reads value
        (its description, as the tree reads a tumbler's current item)."""
        what = "the %s %r" % (role, name)
        node = self.control(computer, role, name)
        x, y = self.extents(node, what)
        for _ in range(most):
            now = self.control(computer, role, name).description
            if now == value:
                return
            # The shorter way round: a tumbler wraps.
            up = True
            if now.isdigit() and value.isdigit():
                up = (int(now) - int(value)) % modulus <= (int(value) - int(now)) % modulus
            self.xdotool("mousemove", x, y, "click", "4" if up else "5")
            # The next turn only once this one has been read: a late read
            # would otherwise turn it past the value.
            self.settles(lambda: self.control(computer, role, name).description != now, SCROLL_SETTLE)
        raise RoadFailure("%s does not reach %r with the wheel (it reads %r)" % (what, value, node.description))

    def type(self, text):
        self.xdotool("type", "--delay", "15", text)

    def key(self, *keys):
        self.xdotool("key", "--delay", "40", *keys)

    def fill(self, computer, role, name, text):
        """Clicks the field and types the text into it."""
        field = self.click(computer, role, name)
        self.wait(lambda: field.getState().contains(self.atspi.state.STATE_FOCUSED), "the field %r focused" % name)
        self.type(text)
        return field

    def see(self, computer, text, timeout=WAIT):
        """Waits until the text is read in the tree (a name or a description)."""
        try:
            self.wait(lambda: text in self.texts(computer), "the text %r" % text, timeout)
        except RoadFailure:
            shown = sorted(t for t in self.texts(computer) if t)
            raise RoadFailure("the text %r is not read (read: %s)" % (text, "; ".join(shown)[:1500]))

    def dump(self, computer):
        for node in self.nodes(computer):
            try:
                box = node.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
                print("  %s %r desc=%r %dx%d+%d+%d" % (node.getRoleName(), node.name, node.description,
                                                        box.width, box.height, box.x, box.y))
            except Exception:
                pass

    def check_dns(self, computer, name, expected, timeout=WAIT):
        """Waits until the computer's DNS proxy answers name as expected: "blocked"
        (the block answer) or "answered" (passed to the road's upstream and
        answered by it)."""
        if expected == "failed":
            raise RoadFailure("an allowed name is answered by the road's upstream now: expect \"answered\"")
        answers = []
        try:
            self.wait(lambda: answers.append(dns_query(computer.dns_port, name)) or answers[-1] == expected,
                      "the DNS answer %r for %s" % (expected, name), timeout)
        except RoadFailure as failure:
            raise RoadFailure("%s (the last answer: %s)" % (failure, answers[-1] if answers else "none"))
        if expected == "answered" and name.lower() not in computer.upstream.asked:
            raise RoadFailure("%s was answered without reaching the upstream" % name)

    def press(self, computer, key, role, name, timeout=WAIT):
        """Presses a key and waits until the focus is on the expected node; fails
        naming where the focus is instead."""
        self.key(key)
        want = self.role(role)

        def there():
            node = self.focused(computer)
            return node is not None and node.getRole() == want and (
                node.name == name if isinstance(name, str) else name(node.name))
        try:
            self.wait(there, "the focus on the %s %r after %s" % (role, name, key), timeout)
        except RoadFailure:
            node = self.focused(computer)
            raise RoadFailure("after %s the focus is on %s, not on the %s %r" % (
                key, "%s %r" % (node.getRoleName(), node.name) if node is not None else "nothing", role,
                name if isinstance(name, str) else "(as expected)"))

    # --- what a screen reader speaks ---------------------------------------------

    def listen(self):
        """Hears what a screen reader speaks of a message: a notification node
        shown (Orca speaks "object:state-changed:showing" on one). Called
        before the apps start, so each learns of the listener as it joins the
        bus; events are read only while spoken() waits for them."""
        if self.said is not None:
            return
        self.said = []

        def on_showing(event):
            if not self.hearing or not event.detail1:
                return
            try:
                source = event.source
                if source.getRole() == self.atspi.ROLE_NOTIFICATION:
                    self.said.append((source.get_process_id(), source.name))
                    self.met.append(("notification", source.get_process_id(), source.name))
                elif source.getRole() == self.atspi.ROLE_DIALOG:
                    self.met.append(("dialog", source.get_process_id(), source.name))
            except Exception:
                pass  # a node gone before it was read

        def on_focused(event):
            if not self.hearing or not event.detail1:
                return
            try:
                self.met.append(("focus", event.source.get_process_id(), event.source.name))
            except Exception:
                pass
        self.atspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
        self.atspi.Registry.registerEventListener(on_focused, "object:state-changed:focused")

    def _pump(self):
        from gi.repository import GLib
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    def spoken(self, computer, texts, provoke, timeout=WAIT, stays=True):
        """Does provoke() and waits until each text (or test of a text) is
        spoken by a screen reader as the computer's app shows it, and read as a
        notification node; the focus stays where provoke() leaves it before the
        message (compared where it was before, unless provoke moves it on
        purpose and returns the node it should be on; not compared where stays
        is false, as when the message closes the page). Fails the step naming
        what was heard."""
        if self.said is None:
            raise RoadFailure("listen() was not called before the apps started")
        self._pump()  # what came before, unheard
        del self.said[:]
        before = self.focused(computer)
        self.hearing = True
        try:
            moved = provoke()
            if moved is not None:
                before = moved
            wanted = [t if callable(t) else (lambda want: lambda name: name == want)(t) for t in texts]

            def all_heard():
                self._pump()
                names = [name for pid, name in self.said if pid == computer.app.pid]
                return all(any(test(name) for name in names) for test in wanted)
            try:
                self.wait(all_heard, "the messages spoken", timeout)
            except RoadFailure:
                raise RoadFailure("not spoken within %.0f s: %s (heard: %s)" % (
                    timeout, ", ".join(t if isinstance(t, str) else "(as expected)" for t in texts),
                    [name for pid, name in self.said if pid == computer.app.pid]))
        finally:
            self.hearing = False
        heard = [name for pid, name in self.said if pid == computer.app.pid]
        for text in texts:
            self.control(computer, "notification", text)
        now = self.focused(computer)

        def where(node):
            try:
                box = node.queryComponent().getExtents(self.atspi.WINDOW_COORDS)
                return (node.getRoleName(), node.name, box.x, box.y)
            except Exception:
                return None
        if stays and before is not None and where(now) != where(before):
            raise RoadFailure("the message moved the focus from %s to %s" % (where(before), where(now)))
        return heard

    def overheard(self, computer, provoke, until, what):
        """Does provoke() and waits until until() holds; answers what a screen
        reader met of the computer's app on the way, in order: ("notification",
        name) for each message spoken (an empty name is a bare "notification"),
        ("dialog", name) for each dialog shown and ("focus", name) for each move
        of the focus to a node it reads. Events the app sent
        before until() held are in: the app sends them before the answers
        until() reads."""
        if self.said is None:
            raise RoadFailure("listen() was not called before the apps started")
        self._pump()
        del self.said[:]
        del self.met[:]
        self.hearing = True
        try:
            provoke()
            self.wait(until, what)
            self._pump()
        finally:
            self.hearing = False
        return [(kind, name) for kind, pid, name in self.met if pid == computer.app.pid]

    def focused(self, computer):
        """The deepest node that reads focused (its containers may read so too)."""
        found = None
        for node, states in self.shown(computer):
            if states.contains(self.atspi.state.STATE_FOCUSED):
                found = node
        return found


def run(name, limit, walk):
    """Runs one road: walk(road) with its own programs, stopped and cleaned up at the end.
    limit: the seconds the road takes at most on an idle machine, printed beside
    its time; not enforced, as a busy machine is slower and no less right (the
    hang guard is ROAD_GUARD)."""
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
    if not build:
        print("usage: %s <build folder> [--dump]" % sys.argv[0])
        return 2
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    road = Road(name, build, source, limit)
    road.dump_each = "--dump" in sys.argv
    try:
        road.start()
        walk(road)
        print("road %s: every step passed in %.0f s (at most %d s on an idle machine)"
              % (name, time.monotonic() - road.started, limit), flush=True)
        return 0
    except Exception as failure:  # the driver's own faults too: they end the road the same way
        if not isinstance(failure, RoadFailure):
            traceback.print_exc()
        print("FAIL at step %02d (after %r): %s" % (road.step_number + 1, road.step_name, failure), flush=True)
        if True:  # what the app showed, as a screen reader reads it
            for computer in road.computers:
                if computer.accessible is not None:
                    print("--- what %s's app shows" % computer.name)
                    road.dump(computer)
        if road.screen is not None:
            road.shot("failed")
            print("last screenshot: %s" % road.last_shot, flush=True)
        return 1
    finally:
        road.close()
