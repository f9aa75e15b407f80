"""The host's peer as a router and a stranger beside guests A and B
(boot.busybox_ipv6_wire_hosts): it advertises a prefix and two DNS servers to A, then a
shorter lifetime; queries A's groups with MLDv2 and MLDv1 and times the reports; floods A's
port 5001 with SYNs and connects with a cookie's ACK; sends a datagram with checksum 0; and
reads B's MLDv2 report of its source-specific join."""
import random
import struct
import time

import packets as P
from wire import GUEST_MACS, course

A_MAC, B_MAC = GUEST_MACS
A, ME, ME_LINK = "2001:db8:1::1", "2001:db8:1::99", "fe80::5054:ff:fe12:3499"
A_AUTO = P.addr_text(P.addr("2001:db8:5::5054:ff:fe12:3456"))
A_SOLICITED = P.solicited_node(A)
ALL_NODES = "ff02::1"
SSM_GROUP, SSM_SOURCE = "ff3e::4321:1234", A
ROUTER_ALERT = b"\x05\x02\x00\x00"
# Seconds a loaded host may add to a guest's delay, as seen from here.
SLACK = 5


def prefix_option(prefix, valid, preferred):
    return struct.pack("!BBBBIII", 3, 4, 64, 0xC0, valid, preferred, 0) + P.addr(prefix)


def rdnss_option(server, lifetime):
    return struct.pack("!BBHI", 25, 3, 0, lifetime) + P.addr(server)


def advertise(peer, options):
    body = struct.pack("!BBHII", 64, 0, 0, 0, 0) + b"".join(options)
    body += b"\x01\x01" + P.mac_bytes(peer.mac)
    peer.send_ip(ME_LINK, ALL_NODES, P.ICMPV6, P.icmpv6(ME_LINK, ALL_NODES, 134, 0, body),
                 P.multicast_mac(ALL_NODES), hlim=255)


def query(peer, version, delay_ms, group="::"):
    """A query with router alert and hop limit 1: general to ff02::1, or to the group. The
    frame goes to A's board alone: B's board drops it, so B's own reports stay version 2."""
    dst = ALL_NODES if group == "::" else group
    if version == 1:
        body = struct.pack("!HH", delay_ms, 0) + P.addr(group)
    else:
        body = struct.pack("!HH", delay_ms, 0) + P.addr(group) + struct.pack("!BBH", 2, 125, 0)
    icmp = P.icmpv6(ME_LINK, dst, 130, 0, body)
    packet = P.ipv6(ME_LINK, dst, P.HOPOPTS, P.options_header(P.ICMPV6, ROUTER_ALERT) + icmp, hlim=1)
    peer.send_raw(A_MAC, packet)


def reports(wire, start, seconds):
    """A's MLD reports after start within seconds: [(type, time after start)]."""
    began = time.monotonic()
    time.sleep(seconds)
    got, at = [], start
    while True:
        pkt, at = wire.wait_frame(lambda p: p.src_mac == A_MAC and p.icmp() is not None and
                                  p.icmp()[0] in (131, 143), 0, at)
        if not pkt:
            return got
        got.append((pkt.icmp()[0], wire.time_of(at) - began))


def mld(wire, peer, say):
    """Reports answer within the query's delay (a loaded host may add SLACK of its own);
    a version 1 query with a 10 s delay keeps A in version 1 for 30 s: a group query in that
    time gets a version 1 report, one after it a version 2 report."""
    v1_heard = None
    steps = ((2, 1000, "::", "v2 query"), (1, 10000, "::", "v1 query"),
             (2, 1000, A_SOLICITED, "v2 group query in v1 mode"), (2, 1000, A_SOLICITED, "v2 group query after 30 s"))
    for version, delay, group, name in steps:
        if name.endswith("after 30 s"):
            time.sleep(max(0, v1_heard + 40 - time.monotonic()))
        start = wire.mark()
        query(peer, version, delay, group)
        if version == 1:
            v1_heard = time.monotonic()
        got = reports(wire, start, delay / 1000 + SLACK)
        types = sorted({"v1" if t == 131 else "v2" for t, _ in got})
        late = ["%.1f" % d for _, d in got if d > delay / 1000 + SLACK]
        say("%s: %s reports%s" % (name, "+".join(types) or "no",
                                  " within the delay" if got and not late else " late %s" % late))


def lifetimes(wire, peer, say):
    advertise(peer, [prefix_option("2001:db8:5::", 10800, 10800), prefix_option("2001:db8:6::", 50, 100),
                     rdnss_option("2001:db8:53::1", 600), rdnss_option("2001:db8:53::2", 600)])
    # The address is made when A probes it.
    got, _ = wire.wait_frame(lambda p: p.src_mac == A_MAC and p.icmp() is not None and p.icmp()[0] == 135
                             and P.addr_text(p.icmp()[2][4:20]) == A_AUTO, 30, 0)
    say("A probes %s" % A_AUTO if got else "A made no address from the prefix")
    advertise(peer, [prefix_option("2001:db8:5::", 600, 600)])
    say("advertised 600 s")


def syn(sport, seq, flags, ack=0, data=b""):
    mss = b"\x02\x04\x05\xa0"
    return P.tcp(ME, A, sport, 5001, seq, ack, flags, options=mss if flags == 0x02 else b"", data=data)


def syn_flood(wire, peer, say):
    for sport in range(30000, 30040):
        peer.send_ip(ME, A, P.TCP, syn(sport, random.randrange(1 << 32), 0x02), A_MAC)
    time.sleep(2)
    isn = random.randrange(1 << 32)
    start = wire.mark()
    peer.send_ip(ME, A, P.TCP, syn(31000, isn, 0x02), A_MAC)
    got, _ = wire.wait_frame(lambda p: p.tcp() is not None and p.tcp()[1] == 31000 and p.tcp()[4] == 0x12, 10, start)
    if not got:
        say("no SYN-ACK to the SYN after the flood")
        return
    cookie = got.tcp()[2]
    data = b"wire echo\0"
    start = wire.mark()
    peer.send_ip(ME, A, P.TCP, syn(31000, isn + 1, 0x18, ack=(cookie + 1) & 0xFFFFFFFF, data=data), A_MAC)
    echo, _ = wire.wait_frame(lambda p: p.tcp() is not None and p.tcp()[1] == 31000 and
                              p.upper[(p.upper[12] >> 4) * 4:] == data, 20, start)
    say("cookie connection echoed" if echo else "cookie connection not echoed")
    if echo:
        fin_seq, ack = echo.tcp()[3], echo.tcp()[2] + len(data)
        peer.send_ip(ME, A, P.TCP, syn(31000, fin_seq, 0x04), A_MAC)  # reset: nothing left behind


def checksum_zero(wire, peer, say):
    for name, csum in (("checksum 0", False), ("checksummed", True)):
        start = wire.mark()
        answered = None
        for _ in range(3):
            peer.send_ip(ME, A, P.UDP, P.udp(ME, A, 40001, 5002, b"wire echo\0", csum=csum), A_MAC)
            answered, _ = wire.wait_frame(lambda p: p.udp() == (5002, 40001, b"wire echo\0"), 1, start)
            if answered:
                break
        say("%s datagram: %s" % (name, "answered" if answered else "dropped"))


def ssm_report(wire, say):
    at = 0
    while True:
        pkt, at = wire.wait_frame(lambda p: p.src_mac == B_MAC and p.icmp() is not None and p.icmp()[0] == 143, 0, at)
        if not pkt:
            say("no MLDv2 report from B names %s" % SSM_GROUP)
            return
        body = pkt.icmp()[2]
        count, off = struct.unpack("!H", body[2:4])[0], 4
        for _ in range(count):
            rtype, aux, nsrc = struct.unpack("!BBH", body[off:off + 4])
            group = P.addr_text(body[off + 4:off + 20])
            sources = [P.addr_text(body[off + 20 + 16 * i:off + 36 + 16 * i]) for i in range(nsrc)]
            if group == SSM_GROUP and SSM_SOURCE in sources:
                say("B's MLDv2 report: %s from %s (record type %d)" % (group, SSM_SOURCE, rtype))
                return
            off += 20 + 16 * nsrc + 4 * aux


def run(wire, say):
    def before_b(peer):
        lifetimes(wire, peer, say)

    # The rest waits for B's end: B's iperf3 floods A, and a frame that comes while A's
    # receive ring is full can be lost before A's driver sees it, as on a real link; a lone
    # query sent then may never reach A, and A's late answers would fall in the next window.
    def after_b(peer):
        mld(wire, peer, say)
        syn_flood(wire, peer, say)
        checksum_zero(wire, peer, say)
        ssm_report(wire, say)

    course(wire, say, [ME, ME_LINK], before_b, after_b)
