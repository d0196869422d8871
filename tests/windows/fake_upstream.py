#!/usr/bin/env python3
"""A loopback DNS upstream for the Windows checks: the shared responder
(tests/support/dns_responder.py), except for names that begin with "silent",
which it never answers; each asked name is appended to a log file.
Usage: fake_upstream.py PORT LOGFILE"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from dns_responder import DnsResponder  # noqa: E402


def main():
    port, log = int(sys.argv[1]), sys.argv[2]

    def note(name):
        with open(log, "a") as f:
            f.write(name + "\n")

    DnsResponder(port, silent=lambda name: name.startswith("silent"), on_ask=note, thread=False).serve()


if __name__ == "__main__":
    main()
