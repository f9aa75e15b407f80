"""The host's peer beside two guests running IPsec through xfrmtest (boot.busybox_xfrm_wire):
it reads the protocol-253 frames between them (SPI, sequence, the protected protocol and port)
and checks each one's keyed MD5 digest, finds its own plain datagram to the protected port
dropped and one to an unprotected port answered, and replays B's frames to A unchanged, with
a flipped digest byte, and with sequence 0, for A to drop. Then it sends A ESP carried in UDP
on port 4500 under A's encapsulated state: a good packet's inner datagram is answered, a
replayed, tampered or unknown one is dropped, a keepalive is swallowed and an IKE message
reaches A's port-4500 socket."""
import hashlib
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


def keyed_digest(head, rest):
    """A protocol-253 digest: the keyed MD5 of the key, the header with the digest zero, and
    what follows the header."""
    return hashlib.md5(KEY + head + bytes(16) + rest).digest()


def digest_right(pkt):
    """Whether a protocol-253 packet carries its right digest."""
    body = pkt.upper
    return keyed_digest(body[:16], body[32:]) == body[16:32]


def service(sport, dport):
    """The served port of a segment either way: 5001 or 5002 when one end is, else dport."""
    return sport if sport in (5001, 5002) else dport


def summary(wire, say):
    """One line per kind of frame between the guests: protected or plain, family, direction,
    protocol and port (ICMP: type); the first B-to-A IPv6 SPI and sequence."""
    kinds, first = set(), None
    digests, wrong = 0, 0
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
            if pkt.fragment is None:
                digests += 1
                wrong += not digest_right(pkt)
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
    say("protocol-253 digests: %s" % ("all right" if digests and not wrong else "%d of %d wrong" % (wrong, digests)))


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
    send_mutated(wire, peer, frames, count)
    say("%d mutated protocol-253 frames sent; A %s" % (count, still_answers(wire, peer, 5002)))


def send_mutated(wire, peer, frames, count):
    """Copies of the IP packets to A with one to three bytes changed past the IP header, a
    fifth of them cut short."""
    rng = random.Random(59)
    for i in range(count):
        data = bytearray(frames[i % len(frames)])
        start = 40 if data[0] >> 4 == 6 else (data[0] & 15) * 4
        for _ in range(rng.randint(1, 3)):
            data[rng.randrange(start, len(data))] = rng.randrange(256)
        if rng.random() < 0.2:
            del data[rng.randrange(start, len(data)):]
        wire.send(P.ethernet(A_MAC, peer.mac, bytes(data), P.ETH_IPV6 if data[0] >> 4 == 6 else P.ETH_IPV4))
        # Paced: a burst would overflow the board's receive ring, not reach the kernel.
        time.sleep(0.01)


def still_answers(wire, peer, port):
    """"still answers" when A answers the peer's plain datagram to the port, else "no longer
    answers"."""
    start = wire.mark()
    for _ in range(10):
        peer.send_ip(ME, A, P.UDP, P.udp(ME, A, 40010, port, b"after"), A_MAC)
        got, _ = wire.wait_frame(lambda p: p.dst == ME and p.udp() == (port, 40010, b"after"), 2, start)
        if got:
            return "still answers"
    return "no longer answers"


A4, ME4, ENCAP_SPI, KEY = "192.0.2.1", "192.0.2.99", 0x4500, b"xfrmtest"


def ipv4(src, dst, proto, payload):
    head = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 0, 0, 64, proto, 0,
                       bytes(map(int, src.split("."))), bytes(map(int, dst.split("."))))
    head = head[:10] + struct.pack("!H", P.checksum(head)) + head[12:]
    return head + payload


def esp(seq, sport, spi=ENCAP_SPI, tamper=False):
    """A's ESP-shaped header (SPI, sequence, next header, length, digest) over an inner UDP
    datagram from sport to A's port 5002 (no checksum)."""
    data = b"encap %d" % sport
    inner = struct.pack("!HHHH", sport, 5002, 8 + len(data), 0) + data
    head = struct.pack("!IIBBHI", spi, seq, P.UDP, 3, 0, 0)
    digest = keyed_digest(head, inner)
    if tamper:
        digest = bytes([digest[0] ^ 0xFF]) + digest[1:]
    return head + digest + inner


def encapsulated(wire, peer, say):
    """ESP in UDP to A's port 4500: whether A answers each packet's inner datagram; the
    keepalive and the IKE message (first word zero, for A's socket) draw no answer."""
    cases = [("good", esp(1, 40021), 40021), ("replayed", esp(1, 40021), 40021),
             ("tampered", esp(2, 40022, tamper=True), 40022), ("unknown spi", esp(3, 40023, spi=0x4501), 40023),
             ("keepalive", b"\xff", None), ("ike", bytes(4) + b"ike-mess", None),
             ("good after them", esp(4, 40024), 40024)]
    for what, body, sport in cases:
        start = wire.mark()
        udp = struct.pack("!HHHH", 4500, 4500, 8 + len(body), 0) + body
        wire.send(P.ethernet(A_MAC, peer.mac, ipv4(ME4, A4, P.UDP, udp), P.ETH_IPV4))
        if sport:
            got, _ = wire.wait_frame(lambda p: p.is_ipv4 and p.dst == ME4 and p.udp() is not None and
                                     p.udp()[:2] == (5002, sport), 3, start)
            say("ESP in UDP, %s: %s" % (what, "answered" if got else "dropped"))
        time.sleep(0.2)


def run(wire, say):
    def before_b(peer):
        plain_datagrams(wire, peer, say)

    def after_b(peer):
        summary(wire, say)
        replays(wire, peer, say)
        mutated(wire, peer, say)
        encapsulated(wire, peer, say)

    course(wire, say, [ME], before_b, after_b)
