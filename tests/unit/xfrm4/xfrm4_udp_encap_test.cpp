// ESP carried in UDP as a socket switched to encapsulation receives it: keepalives swallowed,
// ESP found behind the UDP header or behind the non-IKE marker by the socket's type, and
// everything else (IKE) left to the socket.
#include "xfrm4_world.h"

namespace {

using namespace xfrm4_world;

class Xfrm4UdpEncap : public Xfrm4World {};

TEST_F(Xfrm4UdpEncap, FramingByTheSocketsType)
{
	add_state(HOST, PEER, 0x301, 0, UDP_ENCAP_ESPINUDP);
	add_state(HOST, PEER, 0x302, 0, UDP_ENCAP_ESPINUDP_NON_IKE);
	const int esp_in_udp = encap_socket(4500, UDP_ENCAP_ESPINUDP);
	const int non_ike = encap_socket(4501, UDP_ENCAP_ESPINUDP_NON_IKE);
	const std::vector<u8> data = {'d', 'a', 't', 'a'}, marker(8, 0), ike(20, 0);
	struct framing_case {
		const char *what;
		u16 port;
		std::vector<u8> payload;
		long socket_reads;  // what the socket then reads
		bool arrives;  // the inner packet came through IPsec
	} cases[] = {
		{"keepalive, non-IKE marker socket", 4501, {0xFF}, -EAGAIN, false},
		{"keepalive, ESP-in-UDP socket", 4500, {0xFF}, -EAGAIN, false},
		{"ESP behind the marker", 4501, marker + header(0x302, 1, INNER) + data, -EAGAIN, true},
		{"the marker and 8 more bytes", 4501, marker + std::vector<u8>(8, 1), 16, false},
		{"no marker: IKE", 4501, header(0x302, 2, INNER) + data, 16, false},
		{"the marker to an ESP-in-UDP socket: IKE", 4500, marker + header(0x301, 1, INNER) + data, 24, false},
		{"ESP to an ESP-in-UDP socket", 4500, header(0x301, 2, INNER) + data, -EAGAIN, true},
		{"a zero first word: IKE", 4500, ike, 20, false},
	};
	for (const framing_case &c : cases) {
		SCOPED_TRACE(c.what);
		arrived.clear();
		receive(udp_packet(c.port, c.payload));
		EXPECT_EQ(read_socket(c.port == 4500 ? esp_in_udp : non_ike), c.socket_reads);
		ASSERT_EQ(arrived.size(), c.arrives ? 1u : 0u);
		if (c.arrives) {
			EXPECT_EQ(arrived[0].payload, data);
		}
	}
}

}  // namespace
