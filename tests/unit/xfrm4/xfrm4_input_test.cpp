// IPsec input through IPv4's receive path: transport-mode states applied one inside the other
// up to the security path's six, and each state taking only packets that came the way its
// encapsulation says (ESP in UDP of its type, or plain ESP; only the outermost comes in UDP).
#include "xfrm4_world.h"

namespace {

using namespace xfrm4_world;

class Xfrm4Input : public Xfrm4World {};

TEST_F(Xfrm4Input, NestedStatesUpToTheSecurityPathsSix)
{
	for (u32 i = 0; i < 7; i++)
		add_state(HOST, PEER, 0x101 + i);
	const std::vector<u8> data = {'i', 'n', 'n', 'e', 'r'};
	struct depth_case {
		const char *what;
		u32 headers;
		bool arrives;
	} cases[] = {
		{"one state", 1, true},
		{"six states, one inside the other", 6, true},
		{"a seventh", 7, false},
	};
	for (const depth_case &c : cases) {
		SCOPED_TRACE(c.what);
		arrived.clear();
		std::vector<u8> payload = data;
		for (u32 i = c.headers; i-- > 0;)
			payload = header(0x101 + i, 1 + c.headers, i + 1 == c.headers ? INNER : IPPROTO_ESP) + payload;
		receive(ip_packet(PEER, HOST, IPPROTO_ESP, payload));
		ASSERT_EQ(arrived.size(), c.arrives ? 1u : 0u);
		if (c.arrives) {
			EXPECT_EQ(arrived[0].payload, data);
			EXPECT_EQ(arrived[0].states, (int)c.headers);
		}
	}
}

TEST_F(Xfrm4Input, StatesTakeOnlyTheirOwnEncapsulation)
{
	add_state(HOST, PEER, 0x201);
	add_state(HOST, PEER, 0x202, 0, UDP_ENCAP_ESPINUDP);
	add_state(HOST, PEER, 0x203, 0, UDP_ENCAP_ESPINUDP_NON_IKE);
	encap_socket(4500, UDP_ENCAP_ESPINUDP);
	encap_socket(4501, UDP_ENCAP_ESPINUDP_NON_IKE);
	const std::vector<u8> data = {'d', 'a', 't', 'a'}, marker(8, 0);
	struct encap_case {
		const char *what;
		u16 port;  // 0: plain ESP
		u32 spi;
		u32 inner_spi;  // a second ESP header inside, 0: none
		bool arrives;
	} cases[] = {
		{"plain ESP, state without encapsulation", 0, 0x201, 0, true},
		{"plain ESP, encapsulated state", 0, 0x202, 0, false},
		{"ESP in UDP, state without encapsulation", 4500, 0x201, 0, false},
		{"ESP in UDP, its state", 4500, 0x202, 0, true},
		{"ESP in UDP, its state, a plain one inside", 4500, 0x202, 0x201, true},
		{"ESP in UDP, its state, an encapsulated one inside", 4500, 0x202, 0x202, false},
		{"ESP in UDP, a non-IKE marker state", 4500, 0x203, 0, false},
		{"behind a non-IKE marker, its state", 4501, 0x203, 0, true},
		{"behind a non-IKE marker, an ESP-in-UDP state", 4501, 0x202, 0, false},
	};
	u32 seq = 1;
	for (const encap_case &c : cases) {
		SCOPED_TRACE(c.what);
		arrived.clear();
		std::vector<u8> esp = c.inner_spi ? header(c.spi, seq, IPPROTO_ESP) + header(c.inner_spi, seq, INNER) + data
						  : header(c.spi, seq, INNER) + data;
		seq++;
		if (!c.port)
			receive(ip_packet(PEER, HOST, IPPROTO_ESP, esp));
		else
			receive(udp_packet(c.port, c.port == 4501 ? marker + esp : esp));
		ASSERT_EQ(arrived.size(), c.arrives ? 1u : 0u);
		if (c.arrives) {
			EXPECT_EQ(arrived[0].payload, data);
		}
	}
}

}  // namespace
