// IPv4 reassembly through ip_defrag: fragments in every order, duplicates and overlaps (the
// newer data wins over what follows it, the older over what precedes it), inconsistent last
// fragments, oversized datagrams, the 30-second timeout on the real timer wheel, eviction under
// the memory thresholds; the peer store's tree staying balanced; the SNMP counter pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "fake_machine.h"
#include "host_kernel.h"
#include "timer_clock_host.h"

#include <quorv/byteorder.h>
#include <quorv/device.h>
#include <quorv/netdevice.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/idr.h>
#include <quorv/inetpeer.h>
#include <quorv/interrupt.h>
#include <quorv/ip.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/notifier.h>
#include <quorv/cpu.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/sock_sysctl.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

namespace {

constexpr __be32 SRC = 0x0100000a;  // 10.0.0.1 in network order
constexpr __be32 DST = 0x0200000a;

// A payload byte that tells which fragment carried it and where it sits in the datagram.
u8 byte_at(int seed, int off) { return (u8)(seed * 31 + off * 7); }

unsigned long ip_stat(int field) { return snmp_fold_field((void **)init_net.mib.ip_statistics, field); }

// One fragment of datagram id: payload bytes [offset, offset + len) of seed's pattern.
sk_buff *fragment(u16 id, int offset, int len, bool more, int seed = 1, __be32 saddr = SRC)
{
	sk_buff *skb = alloc_skb((unsigned)(64 + 20 + len), GFP_ATOMIC);
	skb_reserve(skb, 64);
	iphdr *iph = (iphdr *)skb_put(skb, 20);
	memset(iph, 0, 20);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons((u16)(20 + len));
	iph->id = htons(id);
	iph->frag_off = htons((u16)((offset >> 3) | (more ? IP_MF : 0)));
	iph->ttl = 64;
	iph->protocol = 17;
	iph->saddr = saddr;
	iph->daddr = DST;
	skb->network_header = skb->data;
	u8 *p = skb_put(skb, (unsigned)len);
	for (int i = 0; i < len; i++)
		p[i] = byte_at(seed, offset + i);
	return skb;
}

struct piece {
	int offset, len;
	bool more;
	int seed;
};

class Ipv4StatsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		current->ve_task_info.exec_env = &ve0;
		static bool ready;
		if (!ready) {
			idr_init_cache();
			skb_init();
			ASSERT_EQ(devices_init(), 0);
			ASSERT_EQ(classes_init(), 0);
			ASSERT_EQ(net_ns_init(), 0);
			ASSERT_EQ(net_sysctl_init(), 0);
			ASSERT_EQ(net_dev_init(), 0);
			inet_initpeers();
			ASSERT_EQ(init_ipv4_mibs(), 0);
			ipfrag_init();
			ready = true;
		}
		saved = init_net.ipv4.frags;
		saved_max_dist = sysctl_ipfrag_max_dist;
	}
	void TearDown() override
	{
		flush();
		EXPECT_EQ(ip_frag_nqueues(&init_net), 0);
		EXPECT_EQ(ip_frag_mem(&init_net), 0);
		init_net.ipv4.frags.high_thresh = saved.high_thresh;
		init_net.ipv4.frags.low_thresh = saved.low_thresh;
		init_net.ipv4.frags.timeout = saved.timeout;
		sysctl_ipfrag_max_dist = saved_max_dist;
	}
	// Evicts every queue through the receive path: with both marks at 0 any queued byte is
	// over the high mark; the short buffer itself is refused.
	static void flush()
	{
		int high = init_net.ipv4.frags.high_thresh, low = init_net.ipv4.frags.low_thresh;
		init_net.ipv4.frags.high_thresh = 0;
		init_net.ipv4.frags.low_thresh = 0;
		sk_buff *runt = alloc_skb(64, GFP_ATOMIC);
		skb_put(runt, 8);
		runt->network_header = runt->data;
		EXPECT_EQ(ip_defrag(runt, IP_DEFRAG_LOCAL_DELIVER), -EINVAL);
		init_net.ipv4.frags.high_thresh = high;
		init_net.ipv4.frags.low_thresh = low;
	}
	static void tick_to(unsigned long j) { host_timers_advance_to(j); }
	// Feeds the pieces in order; every one but the last must be queued. The result.
	static sk_buff *feed(u16 id, const std::vector<piece> &pieces, int *last_ret)
	{
		sk_buff *last = nullptr;
		for (size_t i = 0; i < pieces.size(); i++) {
			const piece &p = pieces[i];
			sk_buff *skb = fragment(id, p.offset, p.len, p.more, p.seed);
			int ret = ip_defrag(skb, IP_DEFRAG_LOCAL_DELIVER);
			if (i + 1 < pieces.size()) {
				EXPECT_EQ(ret, -EINPROGRESS) << "piece " << i;
			} else {
				*last_ret = ret;
				last = ret == 0 ? skb : nullptr;
			}
		}
		return last;
	}
	static std::vector<u8> payload_of(sk_buff *skb)
	{
		std::vector<u8> out(skb->len - 20);
		EXPECT_EQ(skb_copy_bits(skb, 20, out.data(), (int)out.size()), 0);
		return out;
	}
	netns_frags saved;
	int saved_max_dist;
};

TEST_F(Ipv4StatsTest, FragmentsInAnyOrderGlueIntoTheBufferThatCompletedThem)
{
	// 4000 bytes as an MTU of 1500 cuts them.
	const piece a{0, 1480, true, 1}, b{1480, 1480, true, 1}, c{2960, 1040, false, 1};
	const std::vector<std::vector<piece>> orders = {
		{a, b, c}, {c, b, a}, {a, c, b}, {c, a, b}, {b, c, a},
	};
	u16 id = 100;
	for (const auto &order : orders) {
		unsigned long reqds = ip_stat(IPSTATS_MIB_REASMREQDS), oks = ip_stat(IPSTATS_MIB_REASMOKS);
		int ret = 1;
		sk_buff *whole = feed(id++, order, &ret);
		ASSERT_EQ(ret, 0);
		ASSERT_NE(whole, nullptr);
		EXPECT_EQ(whole->len, 20u + 4000u);
		EXPECT_EQ(ntohs(ip_hdr(whole)->tot_len), 4020);
		EXPECT_EQ(ip_hdr(whole)->frag_off, 0);
		EXPECT_EQ(whole->data, whole->network_header);
		std::vector<u8> got = payload_of(whole);
		for (int i = 0; i < 4000; i++)
			ASSERT_EQ(got[i], byte_at(1, i)) << "byte " << i;
		EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMREQDS) - reqds, 3u);
		EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMOKS) - oks, 1u);
		EXPECT_EQ(ip_frag_nqueues(&init_net), 0);
		EXPECT_EQ(ip_frag_mem(&init_net), 0);
		kfree_skb(whole);
	}
}

TEST_F(Ipv4StatsTest, DuplicatesAndOverlapsKeepOneCopyOfEveryByte)
{
	struct {
		const char *what;
		std::vector<piece> pieces;
		std::vector<std::pair<int, int>> expect;  // (end, seed) runs from offset 0
	} cases[] = {
		{"duplicate middle", {{0, 1000, true, 1}, {1000, 1000, true, 1}, {1000, 1000, true, 2},
				      {2000, 500, false, 1}},
		 {{1000, 1}, {2000, 2}, {2500, 1}}},
		{"overlaps the tail of its predecessor", {{0, 1000, true, 1}, {800, 1200, false, 2}},
		 {{1000, 1}, {2000, 2}}},
		{"covers a later fragment and cuts the next", {{1000, 504, true, 1}, {1504, 496, false, 1},
							      {0, 1600, true, 2}},
		 {{1600, 2}, {2000, 1}}},
		{"the last fragment again", {{1000, 1000, false, 1}, {1000, 1000, false, 2}, {0, 1000, true, 3}},
		 {{1000, 3}, {2000, 2}}},
	};
	u16 id = 200;
	for (auto &c : cases) {
		int ret = 1;
		sk_buff *whole = feed(id++, c.pieces, &ret);
		ASSERT_EQ(ret, 0) << c.what;
		ASSERT_NE(whole, nullptr);
		std::vector<u8> got = payload_of(whole);
		ASSERT_EQ((int)got.size(), c.expect.back().first) << c.what;
		int from = 0;
		for (auto [end, seed] : c.expect) {
			for (int i = from; i < end; i++)
				ASSERT_EQ(got[i], byte_at(seed, i)) << c.what << ": byte " << i;
			from = end;
		}
		kfree_skb(whole);
		EXPECT_EQ(ip_frag_mem(&init_net), 0) << c.what;
	}
}

TEST_F(Ipv4StatsTest, InconsistentAndEmptyFragmentsAreRefusedAndTheQueueStays)
{
	struct {
		const char *what;
		piece first, bad;
		int err;
	} cases[] = {
		{"a second last fragment with another end", {1000, 1000, false, 1}, {1000, 1008, false, 1}, -EINVAL},
		{"a last fragment short of known data", {1000, 1000, true, 1}, {0, 800, false, 1}, -EINVAL},
		{"data beyond the last fragment", {1000, 1000, false, 1}, {1600, 800, true, 1}, -EINVAL},
		{"nothing left after rounding", {1000, 1000, false, 1}, {8, 7, true, 1}, -EINVAL},
		{"wholly inside its predecessor", {0, 1000, true, 1}, {200, 400, true, 1}, -EINVAL},
	};
	u16 id = 300;
	for (auto &c : cases) {
		ASSERT_EQ(ip_defrag(fragment(id, c.first.offset, c.first.len, c.first.more), 0), -EINPROGRESS);
		EXPECT_EQ(ip_defrag(fragment(id, c.bad.offset, c.bad.len, c.bad.more), 0), c.err) << c.what;
		EXPECT_EQ(ip_frag_nqueues(&init_net), 1) << c.what;
		flush();
		id++;
	}
}

TEST_F(Ipv4StatsTest, ADatagramBeyond65535BytesIsRefusedWithTheOversizeMessage)
{
	net_ratelimit_state.begin = 0;
	net_ratelimit_state.printed = 0;
	net_ratelimit_state.missed = 0;
	unsigned long fails = ip_stat(IPSTATS_MIB_REASMFAILS);
	// 65520 bytes from offset 0 and 8 more from 65520: 65528 of payload, 65548 in all.
	ASSERT_EQ(ip_defrag(fragment(400, 65520, 8, false), 0), -EINPROGRESS);
	std::vector<piece> rest;
	for (int off = 0; off < 65520; off += 8184)
		rest.push_back({off, std::min(8184, 65520 - off), true, 1});
	for (size_t i = 0; i + 1 < rest.size(); i++)
		ASSERT_EQ(ip_defrag(fragment(400, rest[i].offset, rest[i].len, true), 0), -EINPROGRESS);
	EXPECT_EQ(ip_defrag(fragment(400, rest.back().offset, rest.back().len, true), 0), -E2BIG);
	EXPECT_NE(host_log().find("Oversized IP packet from 10.0.0.1.\n"), std::string::npos) << host_log();
	EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMFAILS) - fails, 1u);
	EXPECT_EQ(ip_frag_nqueues(&init_net), 0);
	EXPECT_EQ(ip_frag_mem(&init_net), 0);
}

TEST_F(Ipv4StatsTest, AnIncompleteQueueExpiresAfterThirtySeconds)
{
	unsigned long t0 = jiffies;
	unsigned long timeouts = ip_stat(IPSTATS_MIB_REASMTIMEOUT), fails = ip_stat(IPSTATS_MIB_REASMFAILS);
	ASSERT_EQ(ip_defrag(fragment(500, 0, 1000, true), 0), -EINPROGRESS);
	EXPECT_GT(ip_frag_mem(&init_net), 1000);
	tick_to(t0 + 30 * HZ - 1);
	EXPECT_EQ(ip_frag_nqueues(&init_net), 1);
	EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMTIMEOUT), timeouts);
	tick_to(t0 + 30 * HZ);
	EXPECT_EQ(ip_frag_nqueues(&init_net), 0);
	EXPECT_EQ(ip_frag_mem(&init_net), 0);
	EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMTIMEOUT) - timeouts, 1u);
	EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMFAILS) - fails, 1u);
	// A fragment of the same datagram now starts a new queue.
	EXPECT_EQ(ip_defrag(fragment(500, 1000, 1000, false), 0), -EINPROGRESS);
	EXPECT_EQ(ip_frag_nqueues(&init_net), 1);
}

TEST_F(Ipv4StatsTest, OverTheHighMarkTheOldestQueuesGoDownToTheLowMark)
{
	init_net.ipv4.frags.high_thresh = 40000;
	init_net.ipv4.frags.low_thresh = 20000;
	unsigned long fails = ip_stat(IPSTATS_MIB_REASMFAILS);
	int most = 0;
	for (u16 id = 0; id < 100; id++) {
		ASSERT_EQ(ip_defrag(fragment((u16)(600 + id), 0, 1000, true), 0), -EINPROGRESS);
		most = std::max(most, ip_frag_mem(&init_net));
	}
	// Eviction runs before a fragment is queued: one queue's worth above the high mark at most.
	EXPECT_LE(most, 40000 + 4096);
	unsigned long evicted = ip_stat(IPSTATS_MIB_REASMFAILS) - fails;
	EXPECT_GT(evicted, 0u);
	EXPECT_EQ(ip_frag_nqueues(&init_net), 100 - (int)evicted);
	// The oldest went first: the first datagram's last piece starts afresh; the newest completes.
	EXPECT_EQ(ip_defrag(fragment(600, 1000, 8, false), 0), -EINPROGRESS);
	sk_buff *last = fragment(699, 1000, 8, false);
	ASSERT_EQ(ip_defrag(last, 0), 0);
	kfree_skb(last);
}

TEST_F(Ipv4StatsTest, AQueuePassedByMoreThanMaxDistFragmentsOfItsSourceStartsAgain)
{
	sysctl_ipfrag_max_dist = 64;
	const __be32 src = 0x0900000a;
	ASSERT_EQ(ip_defrag(fragment(700, 0, 1000, true, 1, src), 0), -EINPROGRESS);
	for (u16 i = 0; i < 65; i++)
		ASSERT_EQ(ip_defrag(fragment((u16)(701 + i), 0, 8, true, 1, src), 0), -EINPROGRESS);
	unsigned long fails = ip_stat(IPSTATS_MIB_REASMFAILS);
	// The old first piece is gone: the last piece alone does not complete the datagram.
	EXPECT_EQ(ip_defrag(fragment(700, 1000, 8, false, 1, src), 0), -EINPROGRESS);
	EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMFAILS) - fails, 1u);
}

// Height of the subtree, checking order, balance and the recorded heights on the way.
int check_subtree(inet_peer *p, u32 lo, u32 hi, int *count)
{
	if (p == &peer_fake_node)
		return 0;
	EXPECT_GE((u32)p->v4daddr, lo);
	EXPECT_LE((u32)p->v4daddr, hi);
	int lh = check_subtree(p->avl_left, lo, (u32)p->v4daddr - 1, count);
	int rh = check_subtree(p->avl_right, (u32)p->v4daddr + 1, hi, count);
	EXPECT_LE(std::abs(lh - rh), 1) << "at " << p->v4daddr;
	EXPECT_EQ(p->avl_height, std::max(lh, rh) + 1);
	++*count;
	return std::max(lh, rh) + 1;
}

void check_tree()
{
	int count = 0;
	check_subtree(peer_root, 0, 0xffffffffu, &count);
	EXPECT_EQ(count, peer_total);
}

TEST_F(Ipv4StatsTest, ThePeerTreeStaysBalancedThroughInsertionsAndRemovals)
{
	// Ascending, descending and shuffled keys, each batch kept referenced then released;
	// a small threshold makes every later creation remove the oldest unused entry.
	std::vector<u32> keys, down, mixed;
	for (u32 i = 1; i <= 300; i++) {
		keys.push_back(0x10000000u + i);
		down.push_back(0x11000000u + 301 - i);
		mixed.push_back(0x12000000u + i);
	}
	std::shuffle(mixed.begin(), mixed.end(), std::mt19937(7));
	int saved = inet_peer_threshold;
	for (auto *batch : {&keys, &down, &mixed}) {
		std::vector<inet_peer *> held;
		for (u32 k : *batch) {
			inet_peer *p = inet_getpeer((__be32)k, 1);
			ASSERT_NE(p, nullptr);
			held.push_back(p);
		}
		check_tree();
		for (inet_peer *p : held)
			inet_putpeer(p);
	}
	inet_peer_threshold = peer_total / 2;
	const int total = peer_total;
	for (u32 i = 0; i < 200; i++) {
		inet_peer *p = inet_getpeer((__be32)(0x20000000u + i * 2654435761u), 1);
		ASSERT_NE(p, nullptr);
		inet_putpeer(p);
		if (i % 25 == 0)
			check_tree();
	}
	check_tree();
	EXPECT_EQ(peer_total, total);  // each creation over the threshold removed the oldest
	inet_peer_threshold = saved;
}

TEST_F(Ipv4StatsTest, APeerLookupOfAKnownAddressSharesTheEntry)
{
	inet_peer *a = inet_getpeer(0x30000001, 1);
	ASSERT_NE(a, nullptr);
	inet_peer *b = inet_getpeer(0x30000001, 0);
	EXPECT_EQ(a, b);
	EXPECT_EQ(a->refcnt.counter, 2);
	EXPECT_EQ(inet_getpeer(0x30000002, 0), nullptr);
	inet_putpeer(b);
	inet_putpeer(a);
	EXPECT_EQ(a->refcnt.counter, 0);
}

}  // namespace
