"""The host's peer beside two guests running IPsec through xfrmtest (boot.busybox_xfrm_wire):
it reads the protocol-253 frames between them (SPI, sequence, the protected protocol and port),
finds its own plain datagram to the protected port dropped and one to an unprotected port
answered, and replays B's frames to A unchanged, with a flipped digest byte, and with sequence
0, for A to drop."""
import random
import struct
import time

import packets as P
from wire import GUEST_MACS, course

A_MAC, B_MAC = GUEST_MACS
A, B, ME = "2001:db8:1::1", "2001:db8:1::2", "2001:db8:1::99"
NAMES = {A_MAC: "A", B_MAC: "B"}
PROTOS = {P.UDP: "udp", P.TCP: "tcp", P.ICMPV6: "icmp", 1: "icmp"}
TEST_PROTO = 253


def inner(pkt):
    """(spi, seq, protected protocol, port or ICMP type) of a protocol-253 packet, or None."""
    body = pkt.upper
    if pkt.proto != TEST_PROTO or len(body) < 32 + 4:
        return None
    nexthdr, _, _, spi, seq = struct.unpack("!BBHII", body[:12])
    rest = body[32:]
    if nexthdr in (P.UDP, P.TCP):
        detail = service(*struct.unpack("!HH", rest[:4]))
    else:
        detail = rest[0]
    return spi, seq, PROTOS.get(nexthdr, str(nexthdr)), detail


def service(sport, dport):
    """The served port of a segment either way: 5001 or 5002 when one end is, else dport."""
    return sport if sport in (5001, 5002) else dport


def summary(wire, say):
    """One line per kind of frame between the guests: protected or plain, family, direction,
    protocol and port (ICMP: type); the first B-to-A IPv6 SPI and sequence."""
    kinds, first = set(), None
    at = 0
    while True:
        pkt, at = wire.wait_frame(lambda p: (p.is_ipv6 or p.is_ipv4) and p.src_mac in NAMES
                                  and p.dst_mac in NAMES, 0, at)
        if not pkt:
            break
        way = "%s->%s" % (NAMES[pkt.src_mac], NAMES[pkt.dst_mac])
        family = "ipv6" if pkt.is_ipv6 else "ipv4"
        got = inner(pkt)
        if got:
            kinds.add("253 %s %s %s %d" % (family, way, got[2], got[3]))
            if first is None and family == "ipv6" and way == "B->A":
                first = got
        elif pkt.proto in (1, P.ICMPV6) and pkt.upper and pkt.upper[0] in (0, 8, 128, 129):
            kinds.add("plain %s %s icmp %d" % (family, way, pkt.upper[0]))
        elif pkt.udp() or pkt.tcp():
            port = service(*(pkt.udp() or pkt.tcp())[:2])
            if port in (5001, 5002):
                kinds.add("plain %s %s %s %d" % (family, way, "udp" if pkt.udp() else "tcp", port))
    for k in sorted(kinds):
        say(k)
    if not any(k.startswith("plain") and (k.endswith(" 5001") or " icmp " in k) for k in kinds):
        say("no plain frame on port 5001 nor plain echo")
    if first:
        say("first 253 ipv6 B->A: spi 0x%x sequence %d" % (first[0], first[1]))


def plain_datagrams(wire, peer, say):
    for port in (5001, 5002):
        start = wire.mark()
        answered = False
        for _ in range(4):
            peer.send_ip(ME, A, P.UDP, P.udp(ME, A, 40000, port, b"plain"), A_MAC)
            got, _ = wire.wait_frame(lambda p: p.dst == ME and p.udp() == (port, 40000, b"plain"), 1, start)
            if got:
                answered = True
                break
        say("plain datagram to %d: %s" % (port, "answered" if answered else "dropped"))


def replays(wire, peer, say):
    """B's last protected IPv6 frame to A, sent again as it was, with a flipped digest byte
    under a sequence A has not seen, and with sequence 0."""
    last, at = None, 0
    while True:
        pkt, at = wire.wait_frame(lambda p: p.is_ipv6 and p.src_mac == B_MAC and p.dst == A and
                                  inner(p) is not None and p.fragment is None and p.nh == TEST_PROTO, 0, at)
        if not pkt:
            break
        last = pkt
    if not last:
        say("no protected frame from B to replay")
        return
    ip = bytearray(last.ip[:40 + last.plen])
    peer.send_raw(A_MAC, bytes(ip))
    flipped = bytearray(ip)
    flipped[40 + 8:40 + 12] = struct.pack("!I", 0x7FFF0000)
    flipped[40 + 16] ^= 0xFF
    peer.send_raw(A_MAC, bytes(flipped))
    zero = bytearray(ip)
    zero[40 + 8:40 + 12] = bytes(4)
    peer.send_raw(A_MAC, bytes(zero))
    say("replayed, flipped and sequence 0 sent")


def mutated(wire, peer, say, count=200):
    """B's protected frames to A with a few bytes changed or the end cut off; A drops them
    and still answers a plain datagram to its unprotected port."""
    frames, at = [], 0
    while True:
        pkt, at = wire.wait_frame(lambda p: p.src_mac == B_MAC and p.dst_mac == A_MAC and inner(p) is not None, 0, at)
        if not pkt:
            break
        frames.append(pkt.ip[:40 + pkt.plen] if pkt.is_ipv6 else pkt.ip)
    if not frames:
        say("no protected frame from B to mutate")
        return
    rng = random.Random(59)
    for i in range(count):
        data = bytearray(frames[i % len(frames)])
        # Past the IP header: the protocol-253 header and what it protects.
        start = 40 if data[0] >> 4 == 6 else (data[0] & 15) * 4
        for _ in range(rng.randint(1, 3)):
            data[rng.randrange(start, len(data))] = rng.randrange(256)
        if rng.random() < 0.2:
            del data[rng.randrange(start, len(data)):]
        wire.send(P.ethernet(A_MAC, peer.mac, bytes(data), P.ETH_IPV6 if data[0] >> 4 == 6 else P.ETH_IPV4))
        # Paced: a burst would overflow the board's receive ring, not reach the kernel.
        time.sleep(0.01)
    start = wire.mark()
    got = None
    for _ in range(10):
        peer.send_ip(ME, A, P.UDP, P.udp(ME, A, 40010, 5002, b"after"), A_MAC)
        got, _ = wire.wait_frame(lambda p: p.dst == ME and p.udp() == (5002, 40010, b"after"), 2, start)
        if got:
            break
    say("%d mutated protocol-253 frames sent; A %s" % (count, "still answers" if got else "no longer answers"))


def run(wire, say):
    def before_b(peer):
        plain_datagrams(wire, peer, say)

    def after_b(peer):
        summary(wire, say)
        replays(wire, peer, say)
        mutated(wire, peer, say)

    course(wire, say, [ME], before_b, after_b)
