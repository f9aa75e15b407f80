"""The host's peer beside a mobile node (B) and its correspondent (A) using Mobile IPv6 route
optimisation through xfrmtest (boot.busybox_mip6_wire): it reads B's frames from the care-of
address carrying the home address in a destination-options header, and A's frames to the
care-of address carrying it in a type-2 routing header; then it sends A binding updates and
mutated copies of B's frames."""
import struct

import packets as P
from wire import course
from xfrm_wire import A_MAC, B_MAC, NAMES, send_mutated, service, still_answers

HAO = 0xC9


def mobility_headers(ip):
    """(home-address option's address or None, (routing type, segments left, address) or
    None, upper protocol, its bytes) of an IPv6 packet."""
    nh, rest = ip[6], ip[40:40 + int.from_bytes(ip[4:6], "big")]
    home = rt = None
    while nh in (P.HOPOPTS, P.ROUTING, P.DSTOPTS) and len(rest) >= 8:
        end = (rest[1] + 1) * 8
        if nh == P.DSTOPTS:
            i = 2
            while i + 1 < end:
                if rest[i] == 0:
                    i += 1
                    continue
                if rest[i] == HAO and rest[i + 1] == 16:
                    home = P.addr_text(rest[i + 2:i + 18])
                i += 2 + rest[i + 1]
        if nh == P.ROUTING and end >= 24:
            rt = (rest[2], rest[3], P.addr_text(rest[8:24]))
        nh, rest = rest[0], rest[end:]
    return home, rt, nh, rest


def report(wire, say):
    """One line per kind of frame on port 5001 between the guests: how it carries the home
    address, or plain."""
    kinds, at = set(), 0
    while True:
        pkt, at = wire.wait_frame(lambda p: p.is_ipv6 and p.src_mac in NAMES and p.dst_mac in NAMES, 0, at)
        if not pkt:
            break
        home, rt, proto, upper = mobility_headers(pkt.ip)
        if proto not in (P.UDP, P.TCP) or len(upper) < 4 or service(*struct.unpack("!HH", upper[:4])) != 5001:
            continue
        name = "udp" if proto == P.UDP else "tcp"
        way = "%s->%s" % (NAMES[pkt.src_mac], NAMES[pkt.dst_mac])
        if home:
            kinds.add("%s %s from %s with home address %s" % (way, name, pkt.src, home))
        elif rt:
            kinds.add("%s %s to %s with routing header type %d, %d left, %s" % ((way, name, pkt.dst) + rt))
        else:
            kinds.add("%s %s plain from %s to %s" % (way, name, pkt.src, pkt.dst))
    for k in sorted(kinds):
        say(k)
    if not any(" plain " in k for k in kinds):
        say("no plain frame on port 5001")


ME, A, MH = "2001:db8:1::99", "2001:db8:1::1", 135


def binding_update(hdrlen):
    """A Mobility Header binding update (type 5) of the header length, payload protocol 59."""
    raw = struct.pack("!BBBBH", P.NONE, hdrlen, 5, 0, 0) + bytes(2 + 8 * hdrlen)
    return raw[:4] + struct.pack("!H", P.pseudo_sum(ME, A, MH, raw)) + raw[6:]


def binding_updates(wire, peer, say):
    """Length 0 draws a parameter problem at the length byte; length 1 draws nothing (A's raw
    socket takes it)."""
    for hdrlen in (0, 1):
        start = wire.mark()
        peer.send_ip(ME, A, MH, binding_update(hdrlen), A_MAC)
        got, _ = wire.wait_frame(lambda p: p.dst == ME and p.icmp() is not None and p.icmp()[0] == 4, 3, start)
        if got:
            say("binding update, length %d: parameter problem code %d at %d" %
                (hdrlen, got.icmp()[1], struct.unpack("!I", got.icmp()[2][:4])[0]))
        else:
            say("binding update, length %d: no error" % hdrlen)


def mutated(wire, peer, say, count=200):
    """B's frames to A carrying the home-address option, changed or cut short: A drops them and
    still answers a plain datagram."""
    frames, at = [], 0
    while True:
        pkt, at = wire.wait_frame(lambda p: p.is_ipv6 and p.src_mac == B_MAC and p.dst_mac == A_MAC and
                                  mobility_headers(p.ip)[0] is not None, 0, at)
        if not pkt:
            break
        frames.append(pkt.ip[:40 + pkt.plen])
    if not frames:
        say("no frame with a home-address option to mutate")
        return
    send_mutated(wire, peer, frames, count)
    say("%d mutated frames with a home-address option sent; A %s" % (count, still_answers(wire, peer, 5001)))


def after_b(wire, peer, say):
    report(wire, say)
    binding_updates(wire, peer, say)
    mutated(wire, peer, say)


def run(wire, say):
    course(wire, say, [ME], lambda peer: None, lambda peer: after_b(wire, peer, say))
