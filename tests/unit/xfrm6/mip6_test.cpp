// Mobile IPv6 as its start-up registers it: the Mobility Header check raw sockets apply, the
// route-optimisation states the two types accept, where each type puts its header, the care-of
// address check on receipt, and the one report a refused packet gives its key manager.
#include "xfrm6_world.h"

#include "../../net/ipv6/mip6.h"

#include <quorv/errno.h>
#include <quorv/ipv6.h>

namespace {

class Mip6 : public Xfrm6 {
protected:
	void SetUp() override
	{
		Xfrm6::SetUp();
		// SetUp runs for each test but the registration lasts for the whole process, so the flag
		// lets it happen once. It is set only after success, so a failed start is tried again by
		// the next test.
		static bool started;
		if (!started) {
			ASSERT_EQ(mip6_init(), 0);
			started = true;
		}
	}

	// Looks the type up and drops the reference before returning, so the pointer holds only while
	// the type stays registered. Null means nothing is registered for proto.
	static const xfrm_type *type(u8 proto)
	{
		const xfrm_type *t = xfrm_get_type(proto, AF_INET6);
		if (t)
			xfrm_put_type(t);
		return t;
	}
};

TEST_F(Mip6, MobilityHeaderCheck)
{
	struct mh_case {
		const char *what;
		std::vector<u8> mh;
		int result;
	};
	// Byte 0 is the next header (59 for none), byte 1 the length in 8-byte units beyond the first
	// 8, byte 2 the message type. Length 1 thus declares 16 bytes, which the 8 bytes of the last
	// case but one do not reach.
	const mh_case cases[] = {
		{"binding update, length 1, no payload", {59, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
		{"binding update, length 0", {59, 0, 5, 0, 0, 0, 0, 0}, -1},
		{"home test needs length 2", {59, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1},
		{"binding refresh request, length 0", {59, 0, 0, 0, 0, 0, 0, 0}, 0},
		{"unknown type 8, length 0", {59, 0, 8, 0, 0, 0, 0, 0}, 0},
		{"a payload after it", {6, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1},
		{"shorter than its declared length", {59, 1, 5, 0, 0, 0, 0, 0}, -1},
		{"shorter than its fixed part", {59, 1, 5}, -1},
	};
	for (const mh_case &c : cases) {
		SCOPED_TRACE(c.what);
		sk_buff *skb = packet(135, c.mh);
		EXPECT_EQ(mip6_mh_filter(nullptr, skb), c.result);
		kfree_skb(skb);
	}
}

TEST_F(Mip6, OnlySpiZeroRouteOptimisationStates)
{
	struct state_case {
		const char *what;
		u32 spi;
		u8 mode;
		int result;
	};
	const state_case cases[] = {
		{"route optimisation", 0, XFRM_MODE_ROUTEOPTIMIZATION, 0},
		{"non-zero SPI", 0x100, XFRM_MODE_ROUTEOPTIMIZATION, -EINVAL},
		{"transport mode", 0, XFRM_MODE_TRANSPORT, -EINVAL},
		{"tunnel mode", 0, XFRM_MODE_TUNNEL, -EINVAL},
	};
	for (u8 proto : {60, 43}) {
		ASSERT_NE(type(proto), nullptr) << "type " << int(proto) << " registered";
		for (const state_case &c : cases) {
			SCOPED_TRACE(c.what);
			// Zeroed anew for each case, so a header_len of 0 after a refusal shows that nothing
			// was set. Both headers take 24 bytes: 8 ahead of the address and 16 for the address
			// itself.
			xfrm_state x{};
			x.id.spi = htonl(c.spi);
			x.props.mode = c.mode;
			EXPECT_EQ(type(proto)->init_state(&x), c.result);
			EXPECT_EQ(x.props.header_len, c.result ? 0 : 24);
		}
	}
}

TEST_F(Mip6, HeaderPositions)
{
	const std::vector<u8> hop = {0, 0, 1, 4, 0, 0, 0, 0};	    // hop-by-hop, next: the byte 0 patched below
	const std::vector<u8> dst = {0, 0, 1, 4, 0, 0, 0, 0};	    // destination options, padding only
	const std::vector<u8> rt0 = {0, 0, 0, 0, 0, 0, 0, 0};	    // routing type 0, no addresses
	std::vector<u8> rt2(24, 0);				    // routing type 2
	rt2[1] = 2;
	rt2[2] = 2;
	rt2[3] = 1;
	// PadN fills bytes 2 to 5, so the home address option (201) starts at byte 6 and its 16
	// address bytes at 8. Length 2 means (2 + 1) * 8 = 24 bytes.
	std::vector<u8> hao(24, 0);  // destination options: PadN, home address
	hao[1] = 2;
	hao[2] = 1;
	hao[3] = 2;
	hao[6] = 201;
	hao[7] = 16;
	struct header {
		u8 proto;
		const std::vector<u8> *bytes;
	};
	struct position_case {
		const char *what;
		std::vector<header> chain;  // then TCP
		int destopt, rthdr;	    // the offset each type's header goes to
	};
	// Offsets count from the start of the 40-byte IPv6 header: two 8-byte headers give 40 + 16 =
	// 56. With a type-2 header present, destination options go behind it, at 40 + 24 = 64, while a
	// new routing header goes in front, at 40.
	const position_case cases[] = {
		{"no extension header", {}, 40, 40},
		{"after hop-by-hop", {{0, &hop}}, 48, 48},
		{"after destination options", {{0, &hop}, {60, &dst}}, 56, 56},
		{"destination options after a routing header", {{0, &hop}, {43, &rt0}, {60, &dst}}, 56, 56},
		{"a type-2 header already", {{43, &rt2}}, 64, 40},
		{"a home address already", {{60, &hao}}, 40, 40},
	};
	for (const position_case &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<u8> bytes;
		std::vector<size_t> starts;
		for (size_t i = 0; i < c.chain.size(); i++) {
			starts.push_back(bytes.size());
			bytes.insert(bytes.end(), c.chain[i].bytes->begin(), c.chain[i].bytes->end());
			// Byte 0 of each copied header names its successor, or TCP (6) for the last one. The
			// shared templates stay unchanged because only the copy is patched.
			bytes[starts.back()] = i + 1 < c.chain.size() ? c.chain[i + 1].proto : 6;
		}
		bytes.insert(bytes.end(), 20, 0);
		sk_buff *skb = packet(c.chain.empty() ? 6 : c.chain[0].proto, bytes);
		for (auto [proto, expected] : {std::pair{u8(60), c.destopt}, std::pair{u8(43), c.rthdr}}) {
			u8 *nexthdr = nullptr;
			int off = type(proto)->hdr_offset(nullptr, skb, &nexthdr);
			EXPECT_EQ(off, expected) << "type " << int(proto);
			// The next-header byte redirected is the one of the header just before.
			size_t before = 0;
			// Counts the headers that start before the insertion point. For offset 56 with starts
			// 0 and 8, both 40 and 48 lie before it, so the second header's byte is wanted; for
			// offset 40 none does, and the IPv6 header's own field is.
			while (before < starts.size() && 40 + starts[before] < (size_t)off)
				before++;
			u8 *want = before ? skb->network_header + 40 + starts[before - 1] : &ipv6_hdr(skb)->nexthdr;
			EXPECT_EQ(nexthdr, want) << "type " << int(proto);
		}
		kfree_skb(skb);
	}
}

TEST_F(Mip6, CareOfAddressOnReceipt)
{
	struct coa_case {
		const char *what;
		u8 coaddr;  // 0: the all-zero address
		u8 claimed;
		bool accepted;
	};
	const coa_case cases[] = {
		{"the care-of address", 7, 7, true},
		{"another address", 7, 8, false},
		{"any address for an all-zero care-of address", 0, 8, true},
	};
	for (const coa_case &c : cases) {
		SCOPED_TRACE(c.what);
		xfrm_address_t coaddr{};
		if (c.coaddr) {
			in6_addr a = addr6(c.coaddr);
			memcpy(&coaddr, &a, 16);
		}
		xfrm_state x{};
		x.coaddr = &coaddr;
		// Destination options whose sender is claimed; then a routing header to it, carrying
		// the home address.
		sk_buff *skb = packet(60, {17, 0, 1, 4, 0, 0, 0, 0});
		ipv6_hdr(skb)->saddr = addr6(c.claimed);
		// Moves data to the extension header, where input expects it; ipv6_hdr still finds the
		// addresses through the network header. Acceptance returns the header's byte 0, here 17
		// and below 6.
		skb_pull(skb, 40);
		EXPECT_EQ(type(60)->input(&x, skb), c.accepted ? 17 : -ENOENT);
		kfree_skb(skb);
		std::vector<u8> rt2(24, 0);
		rt2[0] = 6;
		rt2[1] = 2;
		rt2[2] = 2;
		in6_addr home = addr6(9);
		memcpy(&rt2[8], &home, 16);
		skb = packet(43, rt2);
		// The routing header is checked against the destination address, where destination options
		// were checked against the source.
		ipv6_hdr(skb)->daddr = addr6(c.claimed);
		skb_pull(skb, 40);
		EXPECT_EQ(type(43)->input(&x, skb), c.accepted ? 6 : -ENOENT);
		kfree_skb(skb);
	}
}

int reports;
xfrm_address_t reported_home;
bool reported_with_home;
// Keeps the address by value, so the test can compare it after the call. Without an address,
// reported_home keeps its earlier value.
int count_report(net *, u8 proto, xfrm_selector *, xfrm_address_t *addr)
{
	EXPECT_EQ(proto, 60);
	reports++;
	reported_with_home = addr != nullptr;
	if (addr)
		reported_home = *addr;
	return 0;
}

TEST_F(Mip6, RefusedPacketReportedOnce)
{
	// Lives on the stack, so it must be unregistered before the test returns. A fatal assertion
	// between the two calls would skip that.
	xfrm_mgr km{};
	km.id = "reports";
	km.report = count_report;
	ASSERT_EQ(xfrm_register_km(&km), 0);
	reports = 0;
	xfrm_state x{};
	flowi fl{};
	fl.proto = 6;
	std::vector<u8> with_hao(24, 0);
	with_hao[0] = 6;
	with_hao[1] = 2;
	with_hao[2] = 1;
	with_hao[3] = 2;
	with_hao[6] = 201;
	with_hao[7] = 16;
	in6_addr home = addr6(9);
	memcpy(&with_hao[8], &home, 16);
	sk_buff *skb = packet(60, with_hao);
	skb->tstamp = 1000;
	// Offset of the options header that holds the home address, counted from the IPv6 header.
	// packet() leaves it unset, and reject needs it to find the address.
	IP6CB(skb)->dsthao = 40;
	EXPECT_EQ(type(60)->reject(&x, skb, &fl), 0);
	EXPECT_EQ(type(60)->reject(&x, skb, &fl), 0);
	EXPECT_EQ(reports, 1) << "the same packet again is not reported";
	EXPECT_TRUE(reported_with_home);
	EXPECT_EQ(memcmp(&reported_home, &home, 16), 0);
	skb->tstamp = 2000;
	type(60)->reject(&x, skb, &fl);
	EXPECT_EQ(reports, 2) << "a later packet is";
	fl.proto = 135;
	fl.uli_u.icmpt.type = 5;
	// A fresh time stamp, so a missing report can only come from the flow being a binding update
	// (135, type 5), not from the repeat check.
	skb->tstamp = 3000;
	type(60)->reject(&x, skb, &fl);
	EXPECT_EQ(reports, 2) << "Mobility Header signalling is not reported";
	kfree_skb(skb);
	EXPECT_EQ(xfrm_unregister_km(&km), 0);
}

}  // namespace
