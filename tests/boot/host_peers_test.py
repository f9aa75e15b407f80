#!/usr/bin/env python3
"""The boot harness's sender streams into a forwarded port as a loaded guest reads it: a reader
slower than the sender's connect limit still gets every byte, on one connection, and a
connection the guest resets before it listens is tried again. Its fetcher asks the guest's
web server for the host's file, again after a reset, tells a short body from the whole one,
and streams its verdict into the same port. A stand-in for the guest listens on the loopback
address; the connect limit is cut so that the slow reader takes several times as long."""
import argparse
import hashlib
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_boot_test  # noqa: E402

CONNECT_TIMEOUT = 0.25
SIZE = 1 << 20
# The slow reader takes a second for SIZE: four times the connect limit.
READ_RATE = SIZE


class Guest:
    """Answers connections one after another: 'reset' closes at once with a reset (nothing
    listens yet), 'read' reads slowly to the end and closes, 'serve' answers a web request
    with the body and 'serve short' with its first 4096 bytes only (under the whole length);
    any further one is counted."""

    def __init__(self, plan, body=b""):
        self.body = body
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # A small buffer: the sender waits on the reader instead of filling the host's memory.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.plan = list(plan)
        self.received = []
        self.extra = 0
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        self.sock.settimeout(30)
        try:
            while True:
                conn, _ = self.sock.accept()
                step = self.plan.pop(0) if self.plan else None
                if step == "read":
                    got = bytearray()
                    while True:
                        chunk = conn.recv(65536)
                        if not chunk:
                            break
                        got += chunk
                        time.sleep(len(chunk) / READ_RATE)
                    self.received.append(bytes(got))
                    conn.close()
                    continue
                if step in ("serve", "serve short"):
                    conn.recv(65536)
                    body = self.body if step == "serve" else self.body[:4096]
                    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(self.body) + body)
                    conn.close()
                    continue
                if step is None:
                    self.extra += 1
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
        except OSError:
            pass

    def close(self):
        # Wakes the accept; any connection before this has been counted.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(5)
        self.sock.close()


# (case, the guest's answers in order, connect attempts that fail)
CASES = [
    ("listening at once, reading slowly", ["read"], 0),
    ("reset before it listens, then reading slowly", ["reset", "read"], 1),
]


# (case, the guest's answers in order, bytes that arrive, failed attempts)
FETCH_CASES = [
    ("served whole", ["serve", "read"], SIZE, 0),
    ("reset before it listens, then served short", ["reset", "serve short", "read"], 4096, 1),
]


def no_peers():
    return run_boot_test.HostPeers(argparse.Namespace(forward=[], http_blob=None, send_after=[],
                                                      fetch_after=[], nic=False, udp_listen=False,
                                                      udp_send_after=[], wire=False, b_initrd=None))


def fetch_problems(data):
    problems = []
    for name, plan, arrived, failures in FETCH_CASES:
        peers = no_peers()
        peers.blob = data
        guest = Guest(plan, data)
        peers.fetch(guest.port, "/blob")
        guest.close()
        case = []
        verdict = b"fetched %d bytes sha256 %s\n" % (arrived, hashlib.sha256(data[:arrived]).hexdigest().encode())
        if guest.received != [verdict]:
            case.append("the verdict was %r, not %r" % (guest.received, verdict))
        if (arrived == SIZE) != (not peers.problems):
            case.append("fetcher's problems: %s" % peers.problems)
        if len(peers.messages) != failures:
            case.append("%d failed attempts, not %d: %s" % (len(peers.messages), failures,
                                                             peers.messages[:3]))
        if case:
            problems.append("%s: %s" % (name, "; ".join(case)))
    return problems


def main():
    run_boot_test.CONNECT_TIMEOUT = CONNECT_TIMEOUT
    data = run_boot_test.blob_bytes(SIZE, 7)
    failed = 0
    for problem in fetch_problems(data):
        failed += 1
        print(problem)
    for name, plan, failures in CASES:
        peers = no_peers()
        guest = Guest(plan)
        started = time.monotonic()
        peers.send(guest.port, data)
        took = time.monotonic() - started
        guest.close()
        problems = []
        if peers.problems:
            problems.append("sender's problems: %s" % peers.problems)
        if len(peers.messages) != failures:
            problems.append("%d failed attempts, not %d: %s" % (len(peers.messages), failures,
                                                                  peers.messages[:3]))
        if [len(r) for r in guest.received] != [SIZE] or guest.received[0] != data:
            problems.append("the guest got %s bytes, not %d once" % ([len(r) for r in guest.received],
                                                                    SIZE))
        if guest.extra:
            problems.append("%d connections after the stream" % guest.extra)
        if took < 2 * CONNECT_TIMEOUT:
            problems.append("the reader was not slow: %.2f s" % took)
        if problems:
            failed += 1
            print("%s: %s" % (name, "; ".join(problems)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
