#!/usr/bin/env python3
"""The virtual wire the two-guest boots share: two stand-ins for the guests' boards bind where
QEMU's dgram back end would; a frame from one reaches the other and the host's listeners, not
its sender; the host's frames reach both. The host's peer answers a neighbour solicitation
for its address with an advertisement carrying its MAC, an echo request with the same body,
and a wire_sync word with its acknowledgement, and ignores what is not for it. Frames are read
back by the packet reader: fragments, checksums."""
import os
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import packets as P  # noqa: E402
import wire as W  # noqa: E402

A_LINK, PEER = "fe80::5054:ff:fe12:3456", "2001:db8:1::99"


class Board:
    """A guest's end: bound where QEMU binds, sending to the hub's socket for its port."""

    def __init__(self, wire, port):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(wire.guests[port])
        self.sock.settimeout(5)
        self.hub = os.path.join(wire.dir, "hub%d" % port)

    def send(self, frame):
        self.sock.sendto(frame, self.hub)

    def receive(self, timeout=5):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(65536)
        except socket.timeout:
            return None

    def receive_ipv6(self, want, timeout=5):
        """The first IPv6 frame for which want(Packet) holds, or None."""
        while True:
            frame = self.receive(timeout)
            if frame is None:
                return None
            pkt = P.Packet(frame)
            if pkt.is_ipv6 and want(pkt):
                return pkt


class WireTest(unittest.TestCase):
    def setUp(self):
        self.wire = W.Wire(2)
        self.a, self.b = Board(self.wire, 0), Board(self.wire, 1)
        self.said = []

    def tearDown(self):
        self.a.sock.close()
        self.b.sock.close()
        self.wire.close()

    def test_frames_reach_every_other_end(self):
        cases = [("A", self.a, [self.b]), ("B", self.b, [self.a])]
        for name, sender, receivers in cases:
            frame = P.ethernet("ff:ff:ff:ff:ff:ff", W.GUEST_MACS[0], name.encode() * 30)
            start = self.wire.mark()
            sender.send(frame)
            for r in receivers:
                self.assertEqual(r.receive(), frame, name)
            self.assertIsNone(sender.receive(0.3), name)
            got, _ = self.wire.wait_frame(lambda p: p.frame == frame, 5, start)
            self.assertIsNotNone(got, name)
        frame = P.ethernet("ff:ff:ff:ff:ff:ff", W.PEER_MAC, b"host" * 20)
        self.wire.send(frame)
        self.assertEqual(self.a.receive(), frame)
        self.assertEqual(self.b.receive(), frame)

    def test_peer_answers_what_is_for_it(self):
        peer = W.PeerHost(self.wire, [PEER], self.said.append)
        try:
            mac = W.GUEST_MACS[0]
            group = P.solicited_node(PEER)
            ns = P.icmpv6(A_LINK, group, 135, 0, bytes(4) + P.addr(PEER) + b"\x01\x01" + P.mac_bytes(mac))
            self.a.send(P.ethernet(P.multicast_mac(group), mac, P.ipv6(A_LINK, group, P.ICMPV6, ns, hlim=255)))
            na = self.a.receive_ipv6(lambda p: p.icmp() and p.icmp()[0] == 136)
            self.assertIsNotNone(na)
            self.assertEqual((na.dst, na.dst_mac, na.hlim), (A_LINK, mac, 255))
            body = na.icmp()[2]
            self.assertEqual(P.addr_text(body[4:20]), PEER)
            self.assertEqual(P.mac_text(body[22:28]), W.PEER_MAC)
            self.assertEqual(P.checksum(P.addr(na.src) + P.addr(na.dst) + struct.pack("!I3xB", len(na.upper), 58)
                                        + na.upper), 0)

            cases = [
                ("echo", P.ICMPV6, P.icmpv6(A_LINK, PEER, 128, 0, b"\x12\x34\x00\x01body"),
                 lambda p: p.icmp() and p.icmp()[0] == 129 and p.icmp()[2] == b"\x12\x34\x00\x01body"),
                ("sync word", P.UDP, P.udp(A_LINK, PEER, 4000, W.SYNC_PORT, b"a-ready"),
                 lambda p: p.udp() == (W.SYNC_PORT, 4000, b"ack a-ready")),
            ]
            for name, nh, payload, want in cases:
                self.a.send(P.ethernet(W.PEER_MAC, mac, P.ipv6(A_LINK, PEER, nh, payload)))
                self.assertIsNotNone(self.a.receive_ipv6(want), name)
            self.assertTrue(peer.wait_word("a-ready", 5))
            # Not its address: no answer.
            self.a.send(P.ethernet(W.PEER_MAC, mac, P.ipv6(A_LINK, "2001:db8:1::98", P.ICMPV6,
                                                           P.icmpv6(A_LINK, "2001:db8:1::98", 128, 0, b"xxxx"))))
            self.assertIsNone(self.a.receive_ipv6(lambda p: p.icmp() and p.icmp()[0] == 129, 0.5))
        finally:
            peer.close()

    def test_reader_walks_extension_headers(self):
        src, dst = "2001:db8::1", "2001:db8::2"
        data = P.udp(src, dst, 1, 2, b"payload")
        cases = [
            ("plain", P.ipv6(src, dst, P.UDP, data), (P.UDP, None)),
            ("options", P.ipv6(src, dst, P.HOPOPTS, P.options_header(P.UDP, b"\x05\x02\x00\x00") + data),
             (P.UDP, None)),
            ("first fragment", P.ipv6(src, dst, P.FRAGMENT, P.fragment_header(P.UDP, 0, True, 7) + data),
             (P.UDP, (0, True, 7))),
            ("later fragment", P.ipv6(src, dst, P.FRAGMENT, P.fragment_header(P.UDP, 1448, False, 7) + data),
             (P.UDP, (1448, False, 7))),
        ]
        for name, packet, (proto, fragment) in cases:
            pkt = P.Packet(P.ethernet(W.PEER_MAC, W.GUEST_MACS[0], packet))
            self.assertEqual((pkt.proto, pkt.fragment), (proto, fragment), name)
            if not fragment or fragment[0] == 0:
                self.assertEqual(pkt.udp(), (1, 2, b"payload"), name)
        # A datagram's checksum is never 0 on the wire.
        self.assertNotEqual(P.udp(src, dst, 1, 2, b"")[6:8], b"\0\0")


if __name__ == "__main__":
    unittest.main()
