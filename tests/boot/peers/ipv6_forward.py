"""The host's peer beside a forwarding guest A and a guest B (boot.busybox_ipv6_wire): packets
for B handed to A go back out A's eth0 with redirects at most once a second past the first
burst; a transit packet from a link-local source draws destination unreachable code 2; B's
3000-byte pings and A's answers cross the wire in fragments."""
import struct
import time

import packets as P
from wire import GUEST_MACS, course

A_MAC, B_MAC = GUEST_MACS
A, B = "2001:db8:1::1", "2001:db8:1::2"
ME, ME_LINK = "2001:db8:1::99", "fe80::5054:ff:fe12:3499"
BEHIND_A = "2001:db8:9::2"


def echo(peer, src, dst, mac, seq):
    body = struct.pack("!HH", 0x7777, seq) + b"wire"
    peer.send_ip(src, dst, P.ICMPV6, P.icmpv6(src, dst, 128, 0, body), mac)


def count(wire, start, match, settle):
    """Frames matching after start, once settle seconds have passed with none new."""
    time.sleep(settle)
    n, at = 0, start
    while True:
        pkt, at = wire.wait_frame(match, 0, at)
        if not pkt:
            return n
        n += 1


def redirects(wire, peer, say):
    """25 packets for B, one every 0.2 s, handed to A: all forwarded back out its eth0; the
    redirects come in a first burst (the rate limit's saved tokens), then at least half a
    second apart (one a second, on the guest's clock)."""
    forwarded = lambda p: (p.src_mac == A_MAC and p.dst_mac == B_MAC and p.src == ME and
                           p.icmp() is not None and p.icmp()[0] == 128)
    redirect = lambda p: p.src_mac == A_MAC and p.dst == ME and p.icmp() is not None and p.icmp()[0] == 137
    start = wire.mark()
    for seq in range(25):
        echo(peer, ME, B, A_MAC, seq)
        time.sleep(0.2)
    say("forwarded %d of 25" % count(wire, start, forwarded, 2))
    times, at = [], start
    while True:
        pkt, at = wire.wait_frame(redirect, 0, at)
        if not pkt:
            break
        times.append(wire.time_of(at))
        if len(times) == 1:
            target, dest = P.addr_text(pkt.icmp()[2][4:20]), P.addr_text(pkt.icmp()[2][20:36])
            say("redirect from %s: target %s destination %s" % (pkt.src, target, dest))
    gaps = [b - a for a, b in zip(times, times[1:])]
    burst = next((i + 1 for i, g in enumerate(gaps) if g >= 0.5), len(times))
    later = gaps[burst:]
    say("redirects: a burst of %d, then %d %s" % (
        burst, len(later), "at least half a second apart" if all(g >= 0.5 for g in later)
        else "closer: %s" % ["%.2f" % g for g in later]))


def link_local_transit(wire, peer, say):
    start = wire.mark()
    for seq in range(3):
        echo(peer, ME_LINK, BEHIND_A, A_MAC, 100 + seq)
        pkt, _ = wire.wait_frame(lambda p: p.src_mac == A_MAC and p.dst == ME_LINK and
                                 p.icmp() is not None and p.icmp()[0] == 1, 2, start)
        if pkt:
            say("link-local source: unreachable code %d" % pkt.icmp()[1])
            return
    say("link-local source: no answer")


def all_nodes(wire, peer, say):
    """An echo request to ff02::1: both guests answer."""
    start = wire.mark()
    body = struct.pack("!HH", 0x7778, 1) + b"all"
    peer.send_ip(ME_LINK, "ff02::1", P.ICMPV6, P.icmpv6(ME_LINK, "ff02::1", 128, 0, body), P.multicast_mac("ff02::1"))
    time.sleep(3)
    names, at = set(), start
    while True:
        pkt, at = wire.wait_frame(lambda p: p.dst == ME_LINK and p.icmp() is not None and p.icmp()[0] == 129
                                  and p.icmp()[2] == body, 0, at)
        if not pkt:
            break
        names.add({A_MAC: "A", B_MAC: "B"}.get(pkt.src_mac, pkt.src_mac))
    say("ff02::1 answered by %s" % " and ".join(sorted(names)))


def hop_limits(wire, say):
    """B's echoes to the host behind A with hop limits 1 and 2, and A's time exceeded."""
    def seen(match):
        return wire.wait_frame(match, 0, 0)[0] is not None
    for hlim in (1, 2):
        sent = seen(lambda p: p.src_mac == B_MAC and p.dst == BEHIND_A and p.hlim == hlim and
                    p.icmp() is not None and p.icmp()[0] == 128)
        say("B's echo to %s with hop limit %d: %s" % (BEHIND_A, hlim, "seen" if sent else "not seen"))
    exceeded = seen(lambda p: p.src_mac == A_MAC and p.dst == B and p.icmp() is not None and p.icmp()[0] == 3
                    and P.addr_text(p.icmp()[2][4 + 24:4 + 40]) == BEHIND_A and p.icmp()[2][4 + 7] == 1)
    say("A's time exceeded to B: %s" % ("seen" if exceeded else "not seen"))


def fragments(wire, say):
    """The offsets of B's and A's fragmented echoes, from what the wire carried."""
    for name, mac in (("B", B_MAC), ("A", A_MAC)):
        offsets = {}
        pkt, at = None, 0
        while True:
            pkt, at = wire.wait_frame(lambda p: p.src_mac == mac and p.fragment is not None, 0, at)
            if not pkt:
                break
            offsets.setdefault(pkt.fragment[2], []).append((pkt.fragment[0], pkt.plen))
        runs = [v for v in offsets.values() if v[0][0] == 0]
        if runs:
            say("%s's fragments: %s" % (name, " ".join("%d+%d" % (o, n - 8) for o, n in runs[0])))
        else:
            say("%s's fragments: none" % name)


def run(wire, say):
    def before_b(peer):
        all_nodes(wire, peer, say)
        redirects(wire, peer, say)
        link_local_transit(wire, peer, say)

    def after_b(peer):
        hop_limits(wire, say)
        fragments(wire, say)

    course(wire, say, [ME, ME_LINK], before_b, after_b)
