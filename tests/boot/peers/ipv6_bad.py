"""The host's peer sends guest A malformed IPv6 (boot.busybox_ipv6_wire_bad): a fragment not a
multiple of 8 long, a type 0 routing header with segments left, a next header nobody takes, an
unknown option of each kind to a group, a PadN running past its header, a first fragment that
is never completed and a later one alone; it reads A's answers (parameter problems with their
codes and pointers, a reassembly time-out) and finds A still answering echoes."""
import struct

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
    say("echo afterwards: %s" % ("answered" if peer.ping(ME, A, A_MAC, 20) else "not answered"))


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
