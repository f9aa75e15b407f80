"""The host's peer sends guest A malformed IPv6 (boot.busybox_ipv6_wire_bad): a fragment not a
multiple of 8 long, a type 0 routing header with segments left, a next header nobody takes, an
unknown option of each kind to a group, a PadN running past its header, a first fragment that
is never completed and a later one alone; it reads A's answers (parameter problems with their
codes and pointers, a reassembly time-out) and finds A still answering echoes."""
import random
import struct
import time

import packets as P
from wire import GUEST_MACS, PeerHost

A_MAC = GUEST_MACS[0]
A, ME = "2001:db8:1::1", "2001:db8:1::99"
NAMES = {1: "unreachable", 3: "time exceeded", 4: "parameter problem"}


def answer(wire, peer, packet, mac=A_MAC, seconds=3):
    """Sends the packet to A; A's ICMPv6 error about it as "NAME code C pointer P", or "none"."""
    start = wire.mark()
    peer.send_raw(mac, packet)
    got, _ = wire.wait_frame(lambda p: p.src_mac == A_MAC and p.dst == ME and p.icmp() is not None
                             and p.icmp()[0] in NAMES, seconds, start)
    if not got:
        return "none"
    typ, code, body = got.icmp()
    return "%s code %d pointer %d" % (NAMES[typ], code, struct.unpack("!I", body[:4])[0])


def udp_to_a(data=b"bad"):
    return P.udp(ME, A, 40002, 9, data)


def cases(wire, peer, say):
    frag = P.fragment_header(P.UDP, 0, True, 0x1111)
    say("fragment of 13 bytes with more to come: %s" %
        answer(wire, peer, P.ipv6(ME, A, P.FRAGMENT, frag + udp_to_a(b"12345"))))
    routing0 = bytes([P.UDP, 2, 0, 1]) + bytes(4) + P.addr("2001:db8:2::1")
    say("type 0 routing header, segments left 1: %s" %
        answer(wire, peer, P.ipv6(ME, A, P.ROUTING, routing0 + udp_to_a())))
    say("next header 253: %s" % answer(wire, peer, P.ipv6(ME, A, 253, bytes(16))))
    for kind in (0x80, 0xC0):
        opts = P.options_header(P.UDP, bytes([kind, 2, 0, 0]))
        say("option 0x%02x to ff02::1: %s" % (kind, answer(
            wire, peer, P.ipv6(ME, "ff02::1", P.DSTOPTS, opts + P.udp(ME, "ff02::1", 40002, 9, b"x")),
            mac=P.multicast_mac("ff02::1"))))
    padn = bytes([P.UDP, 0, 1, 12, 0, 0, 0, 0])  # PadN of 12 in an 8-byte header
    say("PadN past its header: %s" % answer(wire, peer, P.ipv6(ME, A, P.HOPOPTS, padn + udp_to_a())))
    # A's reassembly gives up after ip6frag_time (5 s here): only a first piece draws an answer.
    say("later fragment alone: %s" % answer(
        wire, peer, P.ipv6(ME, A, P.FRAGMENT, P.fragment_header(P.UDP, 8, False, 0x2222) + bytes(16)), seconds=10))
    say("first fragment alone: %s" % answer(
        wire, peer, P.ipv6(ME, A, P.FRAGMENT, P.fragment_header(P.UDP, 0, True, 0x3333) + udp_to_a(bytes(16))),
        seconds=15))
    say("fragment ending past 65535: %s" % answer(
        wire, peer, P.ipv6(ME, A, P.FRAGMENT, P.fragment_header(P.UDP, 65528, False, 0x4444) + bytes(16))))
    whole = P.udp(ME, A, 40003, 9, bytes(range(16)))
    peer.send_raw(A_MAC, P.ipv6(ME, A, P.FRAGMENT, P.fragment_header(P.UDP, 0, True, 0x5555) + whole[:16]))
    say("overlapping fragments: %s" % answer(
        wire, peer, P.ipv6(ME, A, P.FRAGMENT, P.fragment_header(P.UDP, 8, False, 0x5555) + whole[8:])))
    # PadN of 0 puts the option at byte 44; it must start at 2 modulo 4.
    jumbo = bytes([P.UDP, 1, 1, 0, 0xC2, 4]) + struct.pack("!I", 70000) + bytes([1, 4, 0, 0, 0, 0])
    say("jumbo option at offset 44: %s" % answer(wire, peer, P.ipv6(ME, A, P.HOPOPTS, jumbo + udp_to_a())))
    say("mutated: %d sent" % mutated(peer))
    say("echo afterwards: %s" % ("answered" if peer.ping(ME, A, A_MAC, 20) else "not answered"))


def mutated(peer, count=300):
    """Valid packets of each kind A reads, with a few bytes changed or the end cut off."""
    group = P.solicited_node(A)
    seeds = [
        (A_MAC, P.ipv6(ME, A, P.ICMPV6, P.icmpv6(ME, A, 128, 0, b"\x00\x01\x00\x01echo"))),
        (P.multicast_mac(group), P.ipv6(ME, group, P.ICMPV6, P.icmpv6(
            ME, group, 135, 0, bytes(4) + P.addr(A) + b"\x01\x01" + P.mac_bytes(peer.mac)), hlim=255)),
        (A_MAC, P.ipv6(ME, A, P.ICMPV6, P.icmpv6(ME, A, 134, 0, bytes(12) + struct.pack(
            "!BBBBIII", 3, 4, 64, 0xC0, 600, 600, 0) + P.addr("2001:db8:7::")), hlim=255)),
        (A_MAC, P.ipv6(ME, A, P.ICMPV6, P.icmpv6(ME, A, 130, 0, struct.pack("!HH", 1000, 0) + bytes(20)), hlim=1)),
        (A_MAC, P.ipv6(ME, A, P.UDP, P.udp(ME, A, 40004, 7000, b"mutated"))),
        (A_MAC, P.ipv6(ME, A, P.TCP, P.tcp(ME, A, 40005, 7000, 1, 0, 0x02))),
        (A_MAC, P.ipv6(ME, A, P.FRAGMENT, P.fragment_header(P.UDP, 0, True, 0x6666) + bytes(16))),
    ]
    rng = random.Random(59)
    for i in range(count):
        mac, packet = seeds[i % len(seeds)]
        data = bytearray(packet)
        for _ in range(rng.randint(1, 3)):
            data[rng.randrange(len(data))] = rng.randrange(256)
        if rng.random() < 0.2:
            del data[rng.randrange(40, len(data)):]
        peer.send_raw(mac, bytes(data))
        # Paced: a burst would overflow the board's receive ring, not reach the kernel.
        time.sleep(0.01)
    return count


def run(wire, say):
    peer = PeerHost(wire, [ME], say)
    try:
        if not peer.wait_word("a-ready", 400):
            say("A never said it was ready")
            return
        say("A is ready")
        cases(wire, peer, say)
        say("told A" if peer.tell(ME, A, A_MAC, "peer-done", 120) else "A never acknowledged")
    finally:
        peer.close()
