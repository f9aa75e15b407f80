"""Ethernet frames with IPv6 inside, built and read by the host's peers on the wire: the
headers, extension headers, ICMPv6, UDP and TCP with their checksums."""
import ipaddress
import struct

ETH_IPV4, ETH_IPV6 = 0x0800, 0x86DD
HOPOPTS, TCP, UDP, ROUTING, FRAGMENT, ICMPV6, NONE, DSTOPTS = 0, 6, 17, 43, 44, 58, 59, 60


def mac_bytes(mac):
    return bytes(int(x, 16) for x in mac.split(":"))


def mac_text(raw):
    return ":".join("%02x" % b for b in raw)


def addr(text):
    return ipaddress.IPv6Address(text).packed


def addr_text(raw):
    return str(ipaddress.IPv6Address(bytes(raw)))


def multicast_mac(dst):
    """33:33 and the group's low 32 bits."""
    return "33:33:" + ":".join("%02x" % b for b in addr(dst)[12:])


def solicited_node(target):
    return addr_text(addr("ff02::1:ff00:0")[:13] + addr(target)[13:])


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def pseudo_sum(src, dst, proto, body):
    """The upper-layer checksum over IPv6's pseudo-header, for a body whose checksum field is 0."""
    pseudo = addr(src) + addr(dst) + struct.pack("!I3xB", len(body), proto)
    return checksum(pseudo + body)


def ipv6(src, dst, nh, payload, hlim=64, tclass=0, flow=0, plen=None):
    first = (6 << 28) | (tclass << 20) | flow
    length = len(payload) if plen is None else plen
    return struct.pack("!IHBB", first, length, nh, hlim) + addr(src) + addr(dst) + payload


def ethernet(dst_mac, src_mac, payload, ethertype=ETH_IPV6):
    return mac_bytes(dst_mac) + mac_bytes(src_mac) + struct.pack("!H", ethertype) + payload


def icmpv6(src, dst, typ, code, body):
    raw = struct.pack("!BBH", typ, code, 0) + body
    return raw[:2] + struct.pack("!H", pseudo_sum(src, dst, ICMPV6, raw)) + raw[4:]


def udp(src, dst, sport, dport, data, csum=True):
    raw = struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data
    if not csum:
        return raw
    value = pseudo_sum(src, dst, UDP, raw) or 0xFFFF
    return raw[:6] + struct.pack("!H", value) + raw[8:]


def tcp(src, dst, sport, dport, seq, ack, flags, window=8192, options=b"", data=b""):
    offset = (20 + len(options)) // 4
    raw = struct.pack("!HHIIBBHHH", sport, dport, seq, ack, offset << 4, flags, window, 0, 0)
    raw += options + data
    return raw[:16] + struct.pack("!H", pseudo_sum(src, dst, TCP, raw)) + raw[18:]


def options_header(nh, options):
    """A hop-by-hop or destination options header: options padded to a multiple of 8 bytes."""
    body = bytes([nh, 0]) + options
    pad = -len(body) % 8
    if pad == 1:
        body += b"\0"
    elif pad:
        body += bytes([1, pad - 2]) + bytes(pad - 2)
    return bytes([nh, len(body) // 8 - 1]) + body[2:]


def fragment_header(nh, offset, more, ident):
    return struct.pack("!BBHI", nh, 0, offset | (1 if more else 0), ident)


class Packet:
    """A received frame, read as far as it goes: Ethernet, the IPv6 header, then the first
    upper-layer header after the extension headers (fragments stop the walk)."""

    def __init__(self, frame):
        self.frame = frame
        self.dst_mac, self.src_mac = mac_text(frame[:6]), mac_text(frame[6:12])
        self.ethertype = struct.unpack("!H", frame[12:14])[0] if len(frame) >= 14 else 0
        self.ip = frame[14:]
        self.is_ipv6 = self.ethertype == ETH_IPV6 and len(self.ip) >= 40
        self.is_ipv4 = self.ethertype == ETH_IPV4 and len(self.ip) >= 20
        self.nh = self.proto = self.src = self.dst = None
        self.fragment = None  # (offset, more, ident)
        self.upper = b""
        if self.is_ipv4:
            # Only what the peers read: addresses, protocol, the payload of a whole datagram.
            ihl, total = (self.ip[0] & 15) * 4, struct.unpack("!H", self.ip[2:4])[0]
            self.src = ".".join(str(b) for b in self.ip[12:16])
            self.dst = ".".join(str(b) for b in self.ip[16:20])
            self.nh = self.proto = self.ip[9]
            self.upper = self.ip[ihl:total]
        if not self.is_ipv6:
            return
        self.hlim = self.ip[7]
        self.plen = struct.unpack("!H", self.ip[4:6])[0]
        self.src, self.dst = addr_text(self.ip[8:24]), addr_text(self.ip[24:40])
        self.nh = self.ip[6]
        nh, rest = self.nh, self.ip[40:40 + self.plen]
        while nh in (HOPOPTS, ROUTING, DSTOPTS, FRAGMENT) and len(rest) >= 8:
            if nh == FRAGMENT:
                off_m, ident = struct.unpack("!HI", rest[2:8])
                self.fragment = (off_m & 0xFFF8, bool(off_m & 1), ident)
                nh, rest = rest[0], rest[8:]
                if self.fragment[0]:
                    break
                continue
            nh, rest = rest[0], rest[(rest[1] + 1) * 8:]
        self.proto, self.upper = nh, rest

    def icmp(self):
        """(type, code, body after the 4-byte header) of an ICMPv6 message, or None."""
        if not self.is_ipv6 or self.proto != ICMPV6 or len(self.upper) < 4 or (self.fragment and self.fragment[0]):
            return None
        return self.upper[0], self.upper[1], self.upper[4:]

    def udp(self):
        """(source port, destination port, data) of a UDP datagram, or None."""
        if self.proto != UDP or len(self.upper) < 8:
            return None
        sport, dport, length = struct.unpack("!HHH", self.upper[:6])
        return sport, dport, self.upper[8:length]

    def tcp(self):
        """(source port, destination port, seq, ack, flags) of a TCP segment, or None."""
        if self.proto != TCP or len(self.upper) < 20:
            return None
        sport, dport, seq, ack, _, flags = struct.unpack("!HHIIBB", self.upper[:14])
        return sport, dport, seq, ack, flags

    def __repr__(self):
        if not self.is_ipv6:
            return "<frame %s -> %s type %04x>" % (self.src_mac, self.dst_mac, self.ethertype)
        return "<%s -> %s nh %d proto %s hlim %d frag %s>" % (
            self.src, self.dst, self.nh, self.proto, self.hlim, self.fragment)
