#!/usr/bin/env python3
"""A loopback DNS upstream for the Windows checks: answers every A query with
192.0.2.1, except for names that begin with "silent", which it never answers,
and appends each asked name to a log file.
Usage: fake_upstream.py PORT LOGFILE"""
import socket
import sys

port, log = int(sys.argv[1]), sys.argv[2]
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", port))
while True:
    query, peer = sock.recvfrom(4096)
    if len(query) < 12:
        continue
    # The question: labels up to the zero byte, then type and class.
    i, labels = 12, []
    while i < len(query) and query[i] != 0:
        labels.append(query[i + 1:i + 1 + query[i]].decode("ascii", "replace"))
        i += 1 + query[i]
    question = query[12:i + 5]
    with open(log, "a") as f:
        f.write(".".join(labels) + "\n")
    if labels and labels[0].startswith("silent"):
        continue
    header = query[:2] + b"\x81\x80" + b"\x00\x01\x00\x01\x00\x00\x00\x00"
    answer = b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04" + bytes([192, 0, 2, 1])
    sock.sendto(header + question + answer, peer)
