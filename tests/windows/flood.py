#!/usr/bin/env python3
"""Loads the service's DNS listener on loopback for the Windows checks.
Usage:
  flood.py udp PORT NAME SECONDS     well-formed queries for NAME as fast as they go
  flood.py tcp PORT COUNT            COUNT connections that each send a query too
                                     short to parse, or a whole query and leave
                                     before the answer, or nothing
  flood.py silent PORT RATE SECONDS  RATE queries a second for names the upstream
                                     never answers, while blocked.example and
                                     localhost are asked in turn, then ten times after
Prints what was sent and answered; "silent" ends with status 1 when a blocked
or local name went unanswered."""
import random
import select
import socket
import struct
import sys
import threading
import time


def query(qid, name, qtype=1):
    header = struct.pack(">HHHHHH", qid, 0x0100, 1, 0, 0, 0)
    labels = b"".join(bytes([len(p)]) + p.encode() for p in name.split("."))
    return header + labels + b"\x00" + struct.pack(">HH", qtype, 1)


def udp(port, name, seconds):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setblocking(False)
    sock.connect(("127.0.0.1", port))
    sent = answered = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for _ in range(64):
            try:
                sock.send(query(sent & 0xFFFF, name))
                sent += 1
            except (BlockingIOError, ConnectionRefusedError):
                break
        # Read what has come back, so the socket's buffer never fills.
        while True:
            try:
                sock.recv(4096)
                answered += 1
            except (BlockingIOError, ConnectionRefusedError):
                break
        select.select([sock], [], [], 0.0005)
    print(f"udp sent {sent} answered {answered}")


def tcp(port, count):
    done = 0
    for i in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", port))
        except OSError:
            # The service no longer takes connections: the caller finds out why.
            s.close()
            break
        try:
            kind = i % 3
            if kind == 0:
                # A frame whose body is shorter than a header.
                s.sendall(b"\x00\x05" + bytes(random.getrandbits(8) for _ in range(5)))
            elif kind == 1:
                q = query(i & 0xFFFF, "flood.example")
                s.sendall(struct.pack(">H", len(q)) + q)
            # Leave at once, with a reset rather than an orderly close.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            done += 1
        except OSError:
            pass
        finally:
            s.close()
    print(f"tcp connections {done}")


def ask(port, name, qid, wait=2.0):
    """The reply's rcode, or None when none came in time."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(wait)
    try:
        s.sendto(query(qid, name), ("127.0.0.1", port))
        end = time.monotonic() + wait
        while time.monotonic() < end:
            reply = s.recv(4096)
            if len(reply) >= 12 and struct.unpack(">H", reply[:2])[0] == qid:
                return reply[3] & 0x0F
    except OSError:
        pass
    finally:
        s.close()
    return None


def silent(port, rate, seconds):
    stop = threading.Event()
    counts = {"sent": 0, "failed": 0}

    def load():
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setblocking(False)
        sock.connect(("127.0.0.1", port))
        start = time.monotonic()
        while not stop.is_set():
            due = int((time.monotonic() - start) * rate)
            while counts["sent"] < due:
                sock.send(query(counts["sent"] & 0xFFFF, f"silent{counts['sent']}.example"))
                counts["sent"] += 1
            while True:
                try:
                    reply = sock.recv(4096)
                    if len(reply) >= 4 and reply[3] & 0x0F == 2:
                        counts["failed"] += 1
                except (BlockingIOError, ConnectionRefusedError):
                    break
            time.sleep(0.002)

    loader = threading.Thread(target=load)
    loader.start()
    wanted = {"blocked.example": 3, "localhost": 0}
    during = after = asked_during = 0
    end = time.monotonic() + seconds
    i = 0
    while time.monotonic() < end:
        name = "blocked.example" if i % 2 == 0 else "localhost"
        asked_during += 1
        during += ask(port, name, 0x7000 + i) == wanted[name]
        i += 1
        time.sleep(0.2)
    stop.set()
    loader.join()
    for j in range(10):
        name = "blocked.example" if j % 2 == 0 else "localhost"
        after += ask(port, name, 0x7800 + j) == wanted[name]
    print(f"forwarded sent {counts['sent']} failed at once {counts['failed']}; "
          f"blocked and local answered {during} of {asked_during} during the load, {after} of 10 after")
    return during == asked_during and after == 10


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "udp":
        udp(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]))
    elif mode == "tcp":
        tcp(int(sys.argv[2]), int(sys.argv[3]))
    elif mode == "silent":
        sys.exit(0 if silent(int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])) else 1)
    else:
        sys.exit(__doc__)
