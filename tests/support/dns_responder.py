"""A loopback DNS upstream for the checks that run the real service: every A
query is answered with ADDRESS (a documentation address, never reached), any
other type with an empty answer, and every name asked is kept, so a name that
the service passed on is seen answered by it, which a broken proxy (SERVFAIL,
or no answer) cannot fake.

    responder = DnsResponder()          # 127.0.0.1, a free port, its own thread
    ... responder.port, responder.asked ...
    responder.close()

`silent(name)` names the queries never answered (a dead upstream for those);
`on_ask(name)` sees each name as it was sent.
"""

import socket
import struct
import threading

ADDRESS = bytes([192, 0, 2, 1])


def read_question(query):
    """The question of a query: (name, its bytes, type), or None when the
    query is too short to hold one."""
    if len(query) < 12:
        return None
    # Labels up to the zero byte, then type and class.
    i, labels = 12, []
    while i < len(query) and query[i] != 0:
        labels.append(query[i + 1:i + 1 + query[i]].decode("ascii", "replace"))
        i += 1 + query[i]
    if i + 5 > len(query):
        return None
    qtype = struct.unpack(">H", query[i + 1:i + 3])[0]
    return ".".join(labels), query[12:i + 5], qtype


def answer(query, question, qtype):
    """The answer to a query whose question was read: ADDRESS for A, else none."""
    if qtype == 1:
        header = query[:2] + b"\x81\x80" + struct.pack(">HHHH", 1, 1, 0, 0)
        record = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + ADDRESS
    else:
        header = query[:2] + b"\x81\x80" + struct.pack(">HHHH", 1, 0, 0, 0)
        record = b""
    return header + question + record


class DnsResponder:
    ADDRESS = ADDRESS

    def __init__(self, port=0, silent=None, on_ask=None, thread=True):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        # Woken now and then to see whether it was closed.
        self.sock.settimeout(0.5)
        self.port = self.sock.getsockname()[1]
        self.asked = []
        self.silent = silent or (lambda name: False)
        self.on_ask = on_ask
        self.running = True
        if thread:
            threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while self.running:
            try:
                query, peer = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            read = read_question(query)
            if read is None:
                continue
            name, question, qtype = read
            self.asked.append(name.lower())
            if self.on_ask is not None:
                self.on_ask(name)
            if self.silent(name):
                continue
            try:
                self.sock.sendto(answer(query, question, qtype), peer)
            except OSError:
                return

    def close(self):
        self.running = False
        self.sock.close()
