"""The host's peer beside guests A and B for IPv4 multicast (boot.busybox_igmp_wire): it
queries A with IGMP v3, v2 and v1 and reads the reports (version, TTL 1, TOS 0xc0, DF, router
alert; still version 1 after a later v3 query); once B is done it sends A mutated IGMP and
802.2 frames and sees that A still answers."""
import random
import struct
import time

import packets as P
from wire import GUEST_MACS, course

A_MAC = GUEST_MACS[0]
A, ME, ME_LINK = "2001:db8:1::1", "2001:db8:1::99", "fe80::5054:ff:fe12:3499"
ME4, ALL_HOSTS = "10.1.0.99", "224.0.0.1"
A_GROUP = "239.2.2.2"
IGMP = 2
ROUTER_ALERT = b"\x94\x04\x00\x00"
REPORT_TYPES = {0x12: "v1", 0x16: "v2", 0x22: "v3"}
# Seconds a loaded host may add to a guest's delay, as seen from here.
SLACK = 5


def addr4(text):
    return bytes(int(b) for b in text.split("."))


def ipv4(src, dst, proto, payload, ttl=1, tos=0xC0, options=ROUTER_ALERT):
    ihl = 5 + len(options) // 4
    header = struct.pack("!BBHHHBBH4s4s", 0x40 | ihl, tos, ihl * 4 + len(payload), 0, 0x4000, ttl,
                         proto, 0, addr4(src), addr4(dst)) + options
    csum = P.checksum(header)
    return header[:10] + struct.pack("!H", csum) + header[12:] + payload


def igmp(typ, code, group, extra=b""):
    body = struct.pack("!BBH4s", typ, code, 0, addr4(group)) + extra
    return body[:2] + struct.pack("!H", P.checksum(body)) + body[4:]


def query(version):
    """A general query of the version: v1 code 0, v2 and v3 a one-second delay."""
    if version == 1:
        return igmp(0x11, 0, "0.0.0.0")
    if version == 2:
        return igmp(0x11, 10, "0.0.0.0")
    return igmp(0x11, 10, "0.0.0.0", struct.pack("!BBH", 2, 125, 0))


def send4(peer, payload, dst=ALL_HOSTS):
    """To A's board alone, so that B keeps its own version."""
    frame_to_a(peer, ipv4(ME4, dst, IGMP, payload), P.ETH_IPV4)


def frame_to_a(peer, body, ethertype):
    """Padded to Ethernet's least (the board drops runts); paced, so that its receive ring
    keeps up."""
    time.sleep(0.005)
    peer.wire.send((P.mac_bytes(A_MAC) + P.mac_bytes(peer.mac) + struct.pack("!H", ethertype) +
                    body).ljust(60, b"\0"))


def header_faults(ip):
    """What the report's IP header lacks of TTL 1, TOS 0xc0, DF and router alert."""
    faults = []
    if ip[8] != 1:
        faults.append("TTL %d" % ip[8])
    if ip[1] != 0xC0:
        faults.append("TOS %#x" % ip[1])
    if not ip[6] & 0x40:
        faults.append("no DF")
    if ip[0] != 0x46 or ip[20:24] != ROUTER_ALERT:
        faults.append("no router alert")
    return faults


def reports(wire, start, seconds):
    """A's IGMP reports after start within seconds."""
    time.sleep(seconds)
    got, at = [], start
    while True:
        pkt, at = wire.wait_frame(lambda p: p.src_mac == A_MAC and p.is_ipv4 and p.proto == IGMP
                                  and len(p.upper) >= 8 and p.upper[0] in REPORT_TYPES, 0, at)
        if not pkt:
            return got
        got.append(pkt)


def queries(wire, peer, say):
    # Seconds A may wait: a query's own delay, or v1's 10 s for any query while v1 holds.
    steps = ((3, 1, "v3 query"), (2, 1, "v2 query"), (1, 10, "v1 query"), (3, 10, "v3 query after the v1 query"))
    for version, delay, name in steps:
        start = wire.mark()
        send4(peer, query(version))
        got = reports(wire, start, delay + SLACK)
        kinds = sorted({REPORT_TYPES[p.upper[0]] for p in got})
        faults = sorted({f for p in got for f in header_faults(p.ip)})
        # v1 and v2 reports name the group; a v3 report carries it in a record.
        named = any(A_GROUP in (p.dst, ".".join(str(b) for b in p.upper[12:16])) for p in got)
        say("%s: %s reports%s%s" % (name, "+".join(kinds) or "no", "" if named else " without " + A_GROUP,
                                    ", " + ", ".join(faults) if faults else " with TTL 1, TOS 0xc0, DF and router alert"))


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randrange(1, 4)):
        data[rng.randrange(len(data))] = rng.randrange(256)
    if rng.random() < 0.3:
        del data[rng.randrange(1, len(data)):]
    return bytes(data)


def mutated_igmp(peer, rng, count):
    """IGMP messages of every kind with bytes changed or cut, one in five with a broken IP
    header checksum."""
    kinds = [query(1), query(2), query(3), igmp(0x12, 0, A_GROUP), igmp(0x16, 0, A_GROUP),
             igmp(0x17, 0, A_GROUP), igmp(0x22, 0, "0.0.0.0", struct.pack("!BBH4s", 4, 0, 1, addr4(A_GROUP)) + addr4(ME4)),
             igmp(0x11, 100, A_GROUP, struct.pack("!BBH4s4s", 2, 125, 2, addr4(ME4), addr4("10.1.0.2")))]
    for i in range(count):
        packet = bytearray(ipv4(ME4, ALL_HOSTS, IGMP, mutate(rng.choice(kinds), rng)))
        if i % 5 == 0:
            packet[10] ^= 0xFF
        frame_to_a(peer, bytes(packet), P.ETH_IPV4)


def mutated_llc(peer, rng, count):
    """802.2 frames: a length field, then DSAP, SSAP and control (SNAP with an OUI and type)
    with bytes changed, lengths that lie and tails cut."""
    saps = [0x42, 0xAA, 0xE0, 0x06, 0xF0, 0xFE, 0x00, 0xFF]
    for _ in range(count):
        sap = rng.choice(saps)
        body = bytes([sap, sap | rng.randrange(2), rng.choice([0x03, 0xAF, 0xE3, 0x00, 0x01, 0xF3])])
        if sap == 0xAA:
            body += rng.choice([b"\0\0\0", b"\0\0\xf8", bytes(rng.randrange(256) for _ in range(3))])
            body += struct.pack("!H", rng.choice([0x0800, 0x0806, 0x809B, 0x80F3, rng.randrange(0x600)]))
        body = mutate(body + bytes(rng.randrange(256) for _ in range(rng.randrange(40))), rng)
        length = rng.choice([len(body), rng.randrange(0x600), 0, 3])
        frame_to_a(peer, body, length)


def bad_input(wire, peer, say):
    rng = random.Random(58)
    mutated_igmp(peer, rng, 300)
    mutated_llc(peer, rng, 300)
    say("300 mutated IGMP and 300 802.2 frames sent")
    say("A still answers" if peer.ping(ME, A, A_MAC, 30) else "A no longer answers")


def run(wire, say):
    course(wire, say, [ME, ME_LINK], lambda peer: queries(wire, peer, say),
           lambda peer: bad_input(wire, peer, say))
