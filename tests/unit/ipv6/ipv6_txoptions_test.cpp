// Transmit option sets as socket options build them one header at a time, copies of them,
// destination options left out without a routing header, and the headers pushed in front of
// a packet with the routing header's first address as the packet's destination.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "ipv6_world.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/inet.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_txoptions.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/ve.h>

namespace {

// An options header of len bytes (a multiple of 8) whose option bytes say which it is.
std::vector<u8> header(int len, u8 mark)
{
	std::vector<u8> h((size_t)len, mark);
	h[0] = 0;
	// The length byte counts 8-byte units beyond the first: 8 bytes give 0, 16 give 1 and 24 give
	// 2.
	h[1] = (u8)(len / 8 - 1);
	return h;
}

// A type 0 routing header through the given addresses.
std::vector<u8> routing(std::vector<const char *> hops)
{
	std::vector<u8> h(8 + 16 * hops.size(), 0);
	// Each 16-byte address is two 8-byte units, so two hops make a 40-byte header with 4 here and
	// 2 segments left.
	h[1] = (u8)(2 * hops.size());
	h[3] = (u8)hops.size();
	for (size_t i = 0; i < hops.size(); i++)
		EXPECT_EQ(in6_pton(hops[i], -1, &h[8 + 16 * i], -1, nullptr), 1);
	return h;
}

// Every set that renew() gets stays in sets until TearDown, because building a new set does not
// release the one it started from.
class Ipv6TxOptionsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 1024, .high = 0});
		current->ve_task_info.exec_env = &ve0;
		ipv6_world_up();
		// Zeroed memory starts sk_omem_alloc at 0, which the balance check in TearDown relies on.
		sk = (sock *)calloc(1, sizeof(sock));
	}
	void TearDown() override
	{
		for (ipv6_txoptions *o : sets)
			sock_kfree_s(sk, o, o->tot_len);
		EXPECT_EQ(sk->sk_omem_alloc.counter, 0) << "every set returned to the socket";
		free(sk);
	}
	// A null h passes length 0, which removes the header of that type. A len of 0 or more replaces
	// the vector's size, so a header can claim more bytes than are handed over. Errors and null
	// results are not recorded, as there is nothing to release.
	ipv6_txoptions *renew(ipv6_txoptions *old, int type, const std::vector<u8> *h, int len = -1)
	{
		ipv6_txoptions *o = ipv6_renew_options(sk, old, type, h ? h->data() : nullptr,
						       h ? (len < 0 ? (int)h->size() : len) : 0);
		if (!IS_ERR_OR_NULL(o))
			sets.push_back(o);
		return o;
	}
	sock *sk = nullptr;
	std::vector<ipv6_txoptions *> sets;
};

TEST_F(Ipv6TxOptionsTest, SetsAreBuiltOneHeaderAtATime)
{
	std::vector<u8> hop = header(8, 0xA1), rt = routing({"2001:db8::a", "2001:db8::b"}), dst = header(16, 0xD1);
	ipv6_txoptions *o1 = renew(nullptr, IPV6_HOPOPTS, &hop);
	ASSERT_FALSE(IS_ERR_OR_NULL(o1));
	EXPECT_EQ(o1->opt_nflen, 8);
	ipv6_txoptions *o2 = renew(o1, IPV6_RTHDR, &rt);
	ASSERT_FALSE(IS_ERR_OR_NULL(o2));
	// The routing header takes 8 + 2 × 16 = 40 bytes. The final destination options added next
	// count in opt_flen instead, so opt_nflen is again 40 once the hop-by-hop header is removed.
	EXPECT_EQ(o2->opt_nflen, 8 + 40);
	EXPECT_EQ(memcmp(o2->hopopt, hop.data(), 8), 0) << "the inherited header is copied";
	ipv6_txoptions *o3 = renew(o2, IPV6_DSTOPTS, &dst);
	ASSERT_FALSE(IS_ERR_OR_NULL(o3));
	EXPECT_EQ(o3->opt_flen, 16);
	ipv6_txoptions *o4 = renew(o3, IPV6_HOPOPTS, nullptr);
	ASSERT_FALSE(IS_ERR_OR_NULL(o4));
	EXPECT_EQ(o4->hopopt, nullptr);
	EXPECT_EQ(o4->opt_nflen, 40);

	std::vector<u8> liar = header(24, 0xEE);
	EXPECT_EQ(PTR_ERR(renew(o4, IPV6_DSTOPTS, &liar, 16)), -EINVAL) << "shorter than its length says";
	EXPECT_EQ(PTR_ERR(renew(o4, 42, &dst)), -EINVAL);
	ipv6_txoptions *only = renew(nullptr, IPV6_DSTOPTS, &dst);
	EXPECT_EQ(renew(only, IPV6_DSTOPTS, nullptr), nullptr) << "nothing left";

	ipv6_txoptions *copy = ipv6_dup_options(sk, o3);
	ASSERT_NE(copy, nullptr);
	// This set did not come from renew(), so it must be recorded by hand or the socket's counter
	// would not return to 0.
	sets.push_back(copy);
	EXPECT_EQ(memcmp(copy->srcrt, rt.data(), rt.size()), 0);
	// Equal bytes alone would not show a pointer still aimed into o3, so the address itself is
	// checked against the copy's bounds.
	EXPECT_GT((char *)copy->srcrt, (char *)copy);
	EXPECT_LT((char *)copy->srcrt, (char *)copy + copy->tot_len) << "the copy's headers are its own";
}

TEST_F(Ipv6TxOptionsTest, DestinationOptionsBeforeRoutingNeedARoutingHeader)
{
	std::vector<u8> dst0 = header(8, 0xD0), rt = routing({"2001:db8::a"});
	ipv6_txoptions *alone = renew(nullptr, IPV6_RTHDRDSTOPTS, &dst0);
	ASSERT_FALSE(IS_ERR_OR_NULL(alone));
	EXPECT_EQ(alone->opt_nflen, 8);
	// Stack storage for the reduced set; it is not charged to the socket and must not go into
	// sets.
	ipv6_txoptions space;
	ipv6_txoptions *sent = ipv6_fixup_options(&space, alone);
	EXPECT_EQ(sent, &space);
	EXPECT_EQ(sent->dst0opt, nullptr);
	EXPECT_EQ(sent->opt_nflen, 0);
	EXPECT_NE(alone->dst0opt, nullptr) << "the socket's set keeps it";
	ipv6_txoptions *with_rt = renew(alone, IPV6_RTHDR, &rt);
	// With a routing header present nothing has to be dropped, so the same set comes back and
	// space is not used.
	EXPECT_EQ(ipv6_fixup_options(&space, with_rt), with_rt);
}

TEST_F(Ipv6TxOptionsTest, PushedHeadersChainAndTheRouteTakesTheFinalDestination)
{
	std::vector<u8> hop = header(8, 0xA1), dst0 = header(8, 0xD0), dst1 = header(16, 0xD1);
	std::vector<u8> rt = routing({"2001:db8::a", "2001:db8::b"});
	ipv6_txoptions *o = renew(nullptr, IPV6_HOPOPTS, &hop);
	o = renew(o, IPV6_RTHDRDSTOPTS, &dst0);
	o = renew(o, IPV6_RTHDR, &rt);
	o = renew(o, IPV6_DSTOPTS, &dst1);
	ASSERT_FALSE(IS_ERR_OR_NULL(o));

	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	// The four headers need 8 + 8 + 40 + 16 = 72 bytes of headroom in front of the transport.
	skb_reserve(skb, 200);
	memset(skb_put(skb, 8), 0x77, 8);  // the transport
	u8 proto = 17;
	in6_addr final_dst{}, *daddr = &final_dst;
	ASSERT_EQ(in6_pton("2001:db8::ff", -1, final_dst.s6_addr, -1, nullptr), 1);
	// Each push goes in front of the last, so the final options must be pushed before the others.
	// proto carries the chain: a header stores the current value and leaves its own type for the
	// next one.
	ipv6_push_frag_opts(skb, o, &proto);
	ipv6_push_nfrag_opts(skb, o, &proto, &daddr);
	EXPECT_EQ(proto, NEXTHDR_HOP);
	// From the front, hop-by-hop is at 0, the first destination options at 8, routing at 16, the
	// final options at 56 and the transport at 72.
	ASSERT_EQ(skb->len, 8u + 8 + 8 + 40 + 16);
	const u8 *d = skb->data;
	EXPECT_EQ(d[0], NEXTHDR_DEST) << "hop-by-hop, then the options before routing";
	EXPECT_EQ(d[8], NEXTHDR_ROUTING);
	EXPECT_EQ(d[16], NEXTHDR_DEST) << "routing, then the final options";
	EXPECT_EQ(d[56], 17);
	in6_addr a{}, b{};
	in6_pton("2001:db8::a", -1, a.s6_addr, -1, nullptr);
	in6_pton("2001:db8::b", -1, b.s6_addr, -1, nullptr);
	EXPECT_TRUE(ipv6_addr_equal(daddr, &a)) << "sent to the first hop";
	// The routing header's addresses start 8 bytes in. The first hop has moved to daddr, so the
	// second hop takes slot 0 and the final destination slot 1.
	EXPECT_EQ(memcmp(d + 16 + 8, &b, 16), 0);
	EXPECT_EQ(memcmp(d + 16 + 24, &final_dst, 16), 0) << "the final destination ends the list";
	kfree_skb(skb);
}

}  // namespace
