"""One virtual Ethernet wire for several guests and the host's peer: a hub of Unix datagram
sockets (QEMU's "-netdev dgram" on each side), so no frame ever leaves this machine. Every
frame a guest sends reaches the other guests and the host's listeners; the host can put frames
on the wire itself. The peer (PeerHost) answers neighbour solicitations and echo requests for
its own addresses and acknowledges wire_sync words, so guests reach it like a machine."""
import os
import random
import select
import shutil
import socket
import struct
import tempfile
import threading
import time

import packets as P

# The guests' boards, in order: A, B.
GUEST_MACS = ["52:54:00:12:34:56", "52:54:00:12:34:57"]
PEER_MAC = "52:54:00:12:34:99"
SYNC_PORT = 7000
# A's address on the wire and the peer's, where the scenarios meet.
A_ADDR, PEER_ADDR = "2001:db8:1::1", "2001:db8:1::99"


class Wire:
    def __init__(self, ports):
        self.dir = tempfile.mkdtemp(prefix="quorv-wire-")
        self.hubs, self.guests = [], []
        for i in range(ports):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            s.bind(os.path.join(self.dir, "hub%d" % i))
            self.hubs.append(s)
            self.guests.append(os.path.join(self.dir, "guest%d" % i))
        self.frames = []  # (port or "host", bytes), in the order the hub saw them
        self.times = []  # when each came, host time
        self.cond = threading.Condition()
        self.running = True
        self.thread = threading.Thread(target=self.forward, daemon=True)
        self.thread.start()

    def qemu_options(self, port):
        netdev = ("dgram,id=n0,local.type=unix,local.path=%s,remote.type=unix,remote.path=%s"
                  % (self.guests[port], os.path.join(self.dir, "hub%d" % port)))
        return ["-netdev", netdev, "-device", "ne2k_isa,netdev=n0,mac=" + GUEST_MACS[port]]

    def deliver(self, frame, skip=None):
        for i, path in enumerate(self.guests):
            if i == skip:
                continue
            try:
                self.hubs[i].sendto(frame, path)
            except OSError:
                pass  # that guest is not up (or no longer)

    def forward(self):
        while self.running:
            ready, _, _ = select.select(self.hubs, [], [], 0.2)
            for s in ready:
                try:
                    frame = s.recv(65536)
                except OSError:
                    continue
                port = self.hubs.index(s)
                self.deliver(frame, skip=port)
                with self.cond:
                    self.frames.append((port, frame))
                    self.times.append(time.monotonic())
                    self.cond.notify_all()

    def send(self, frame):
        """Puts a frame from the host on the wire: every guest gets it."""
        self.deliver(frame)
        with self.cond:
            self.frames.append(("host", frame))
            self.times.append(time.monotonic())
            self.cond.notify_all()

    def wait_frame(self, match, timeout, start=0):
        """The first frame from a guest at or after index start for which match(Packet) is
        true, with its index, or (None, index reached) after timeout seconds."""
        end = time.monotonic() + timeout
        i = start
        with self.cond:
            while True:
                while i < len(self.frames):
                    port, frame = self.frames[i]
                    i += 1
                    if port != "host":
                        pkt = P.Packet(frame)
                        if match(pkt):
                            return pkt, i
                left = end - time.monotonic()
                if left <= 0:
                    return None, i
                self.cond.wait(left)

    def time_of(self, index):
        """When the frame wait_frame returned with this index came."""
        with self.cond:
            return self.times[index - 1]

    def mark(self):
        with self.cond:
            return len(self.frames)

    def close(self):
        self.running = False
        self.thread.join(2)
        for s in self.hubs:
            s.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class PeerHost:
    """The host's machine on the wire: a MAC, IPv6 addresses, answers to neighbour
    solicitations and echo requests for them, acknowledgements of wire_sync words (which it
    keeps), and the lines its script reports (checked by the scenario, in order)."""

    def __init__(self, wire, addresses, say):
        self.wire, self.mac, self.addrs = wire, PEER_MAC, list(addresses)
        self.say = say
        self.words = []
        self.stop = False
        self.thread = threading.Thread(target=self.answer, daemon=True)
        self.thread.start()

    def answer(self):
        at = 0
        while not self.stop:
            pkt, at = self.wire.wait_frame(lambda p: p.is_ipv6 and p.dst in self.addrs + [
                P.solicited_node(a) for a in self.addrs], 0.5, at)
            if pkt:
                self.reply(pkt)

    def reply(self, pkt):
        icmp = pkt.icmp()
        if icmp and icmp[0] == 135 and len(icmp[2]) >= 20:
            target = P.addr_text(icmp[2][4:20])
            if target in self.addrs:
                body = struct.pack("!I", 0x60000000) + icmp[2][4:20] + b"\x02\x01" + P.mac_bytes(self.mac)
                self.send_ip(target, pkt.src, P.ICMPV6, P.icmpv6(target, pkt.src, 136, 0, body),
                             mac=pkt.src_mac, hlim=255)
        elif icmp and icmp[0] == 128 and pkt.dst in self.addrs:
            self.send_ip(pkt.dst, pkt.src, P.ICMPV6, P.icmpv6(pkt.dst, pkt.src, 129, 0, icmp[2]),
                         mac=pkt.src_mac)
        elif pkt.udp() and pkt.udp()[1] == SYNC_PORT and pkt.dst in self.addrs:
            sport, dport, data = pkt.udp()
            self.send_ip(pkt.dst, pkt.src, P.UDP, P.udp(pkt.dst, pkt.src, dport, sport, b"ack " + data),
                         mac=pkt.src_mac)
            if data.decode("latin-1") not in self.words:
                self.words.append(data.decode("latin-1"))

    def send_ip(self, src, dst, nh, payload, mac, hlim=64, **kw):
        self.wire.send(P.ethernet(mac, self.mac, P.ipv6(src, dst, nh, payload, hlim=hlim, **kw)))

    def send_raw(self, mac, ip_packet):
        self.wire.send(P.ethernet(mac, self.mac, ip_packet))

    def ping(self, src, dst, mac, timeout, size=16, hlim=64):
        """Sends echo requests every half second until one is answered: True, or False."""
        ident = random.randrange(1, 0xFFFF)
        end = time.monotonic() + timeout
        seq = 0
        while time.monotonic() < end:
            seq += 1
            start = self.wire.mark()
            body = struct.pack("!HH", ident, seq) + bytes(size)
            self.send_ip(src, dst, P.ICMPV6, P.icmpv6(src, dst, 128, 0, body), mac, hlim=hlim)
            got, _ = self.wire.wait_frame(lambda p: p.dst == src and p.icmp() is not None and
                                          p.icmp()[0] == 129 and p.icmp()[2][:2] == body[:2],
                                          0.5, start)
            if got:
                return True
        return False

    def tell(self, src, dst, mac, word, timeout):
        """As wire_sync tell: the word to the guest's sync port until it is acknowledged."""
        end = time.monotonic() + timeout
        sport = random.randrange(20000, 30000)
        while time.monotonic() < end:
            start = self.wire.mark()
            self.send_ip(src, dst, P.UDP, P.udp(src, dst, sport, SYNC_PORT, word.encode()), mac)
            got, _ = self.wire.wait_frame(lambda p: p.udp() is not None and p.udp()[1] == sport
                                          and p.udp()[2] == b"ack " + word.encode(), 0.5, start)
            if got:
                return True
        return False

    def wait_word(self, word, timeout):
        end = time.monotonic() + timeout
        while word not in self.words:
            if time.monotonic() > end:
                return False
            time.sleep(0.1)
        return True

    def close(self):
        self.stop = True
        self.thread.join(2)


def course(wire, say, addresses, before_b, after_b):
    """The peers' common course: wait for A's "a-ready", run before_b(peer), wait for B's
    "b-done", run after_b(peer), then tell A "peer-done" (A waits for it before ending)."""
    peer = PeerHost(wire, addresses, say)
    try:
        if not peer.wait_word("a-ready", 400):
            say("A never said it was ready")
            return
        say("A is ready")
        before_b(peer)
        if not peer.wait_word("b-done", 900):
            say("B never finished")
            return
        after_b(peer)
        told = peer.tell(PEER_ADDR, A_ADDR, GUEST_MACS[0], "peer-done", 120)
        say("told A" if told else "A never acknowledged")
    finally:
        peer.close()
