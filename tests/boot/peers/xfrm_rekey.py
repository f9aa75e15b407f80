"""The host's peer beside two guests whose IPsec states expire and are negotiated anew, then
whose policies are flushed (boot.busybox_xfrm_rekey): it lists the SPIs of B's protected IPv6
frames to A in the order they appeared with each one's first sequence number, and the kinds
of frame on ports 5001 and 5002 after the last protected one to port 5001."""
from wire import course
from xfrm_wire import NAMES, inner, service


def frames(wire):
    at = 0
    while True:
        pkt, at = wire.wait_frame(lambda p: p.is_ipv6 and p.src_mac in NAMES and p.dst_mac in NAMES, 0, at)
        if not pkt:
            return
        yield pkt


def kind(pkt):
    """("253", port, spi, seq) or ("plain", port) of a UDP exchange, or None."""
    got = inner(pkt)
    if got:
        return ("253", got[3], got[0], got[1]) if got[2] == "udp" else None
    if pkt.udp():
        return ("plain", service(*pkt.udp()[:2]))
    return None


def report(wire, say):
    seen = []
    spis, last_protected = {}, 0
    for pkt in frames(wire):
        k = kind(pkt)
        if not k or k[1] not in (5001, 5002):
            continue
        way = "%s->%s" % (NAMES[pkt.src_mac], NAMES[pkt.dst_mac])
        seen.append((way, k))
        if k[0] == "253" and way == "B->A" and k[2] not in spis:
            spis[k[2]] = k[3]
            say("B->A spi 0x%x from sequence %d" % (k[2], k[3]))
        if k[0] == "253" and k[1] == 5001:
            last_protected = len(seen)
    after = sorted({"%s %s udp %d" % (k[0], way, k[1]) for way, k in seen[last_protected:]})
    for line in after:
        say("after the last protected 5001: " + line)


def run(wire, say):
    course(wire, say, ["2001:db8:1::99"], lambda peer: None, lambda peer: report(wire, say))
