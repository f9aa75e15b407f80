// The IPv6 routing tree of a table: longest-prefix lookups against a plain scan over random
// prefixes before and after deletions, metric order and duplicates within a node, the serial
// wrap, the /proc/net/ipv6_route line, and route input through the local and main tables.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "ipv6_world.h"

#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/inet.h>
#include <quorv/idr.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

namespace {

// Two prefixes are equal when these strings are equal: host bits are cleared first, and the
// explicit length of 16 keeps zero bytes inside the string.
std::string prefix_of(in6_addr a, int plen)
{
	for (int i = 0; i < 16; i++) {
		// The count of prefix bits still due when byte i is reached. For plen 45, byte 5 keeps 5
		// bits (mask 0xF8), and byte 6 gets -3 and is cleared. Testing for 8 or more and 0 or less
		// first keeps the shift count between 1 and 7.
		int keep = plen - i * 8;
		a.s6_addr[i] &= keep >= 8 ? 0xFF : keep <= 0 ? 0 : (u8)(0xFF << (8 - keep));
	}
	return std::string((const char *)a.s6_addr, 16);
}

in6_addr parse(const char *s)
{
	in6_addr a{};
	EXPECT_EQ(in6_pton(s, -1, a.s6_addr, -1, nullptr), 1) << s;
	return a;
}

class Fib6Test : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 1024, .high = 0});
		current->ve_task_info.exec_env = &ve0;
		ipv6_world_up();
		table = fib6_new_table(&init_net, 1000);
		ASSERT_NE(table, nullptr);
	}
	void TearDown() override
	{
		// A set rt6i_node means the route is still in the tree. It is null for refused duplicates
		// and for routes a test already deleted, so those are skipped here.
		for (rt6_info *rt : routes) {
			if (rt->rt6i_node) {
				EXPECT_EQ(fib6_del(rt, nullptr), 0);
			}
		}
		// With every route gone the tree is its bare root again, borrowing nothing.
		EXPECT_EQ(table->tb6_root.left, nullptr);
		EXPECT_EQ(table->tb6_root.right, nullptr);
		EXPECT_EQ(table->tb6_root.leaf, init_net.ipv6.ip6_null_entry);
		for (rt6_info *rt : routes) {
			// Nodes count the routes they point to in rt6i_ref, so a value left over means some
			// node still refers to a route about to be deleted.
			EXPECT_EQ(rt->rt6i_ref.counter, 0);
			delete rt;
		}
	}
	// Without src the source prefix stays ::/0, which matches any source. The route is recorded
	// before insertion, so TearDown also frees one that the tree refuses; such a caller passes the
	// expected error as want.
	rt6_info *add(const char *prefix, int plen, u32 metric = 1024, int want = 0, const char *src = nullptr,
		      int src_len = 0)
	{
		auto *rt = new rt6_info{};
		rt->rt6i_dst.addr = parse(prefix);
		rt->rt6i_dst.plen = plen;
		if (src) {
			rt->rt6i_src.addr = parse(src);
			rt->rt6i_src.plen = src_len;
		}
		rt->rt6i_metric = metric;
		// The fixture's own reference: tests read routes after fib6_del, and TearDown deletes them
		// itself.
		rt->dst.__refcnt.counter = 1;
		routes.push_back(rt);
		write_lock_bh(&table->tb6_lock);
		EXPECT_EQ(fib6_add(&table->tb6_root, rt, nullptr), want) << prefix << "/" << plen;
		write_unlock_bh(&table->tb6_lock);
		return rt;
	}
	// Returns the first route of the node found, which is the one with the lowest metric, or
	// nullptr when the search ends at the null entry.
	rt6_info *lookup(const char *addr, const char *src = "::")
	{
		in6_addr a = parse(addr), s = parse(src);
		fib6_node *fn = fib6_lookup(&table->tb6_root, &a, &s);
		return fn->leaf == init_net.ipv6.ip6_null_entry ? nullptr : fn->leaf;
	}
	fib6_table *table;
	std::vector<rt6_info *> routes;
};

TEST_F(Fib6Test, ALongerPrefixWinsAndItsDeletionUncoversTheShorter)
{
	rt6_info *r32 = add("2001:db8::", 32);
	rt6_info *r48 = add("2001:db8:1::", 48);
	rt6_info *dflt = add("::", 0);
	EXPECT_EQ(lookup("2001:db8:1::5"), r48);
	EXPECT_EQ(lookup("2001:db8:2::5"), r32);
	// db9 differs from db8 only in its lowest bit, the last of the 32 that the /32 compares.
	EXPECT_EQ(lookup("2001:db9::1"), dflt);
	EXPECT_EQ(fib6_del(r48, nullptr), 0);
	EXPECT_EQ(lookup("2001:db8:1::5"), r32);
	EXPECT_EQ(fib6_del(r48, nullptr), -ENOENT);
	EXPECT_EQ(fib6_del(r32, nullptr), 0);
	EXPECT_EQ(lookup("2001:db8:1::5"), dflt);
	in6_addr p = parse("2001:db8::");
	// fib6_locate wants exactly this prefix, so it finds nothing here, while a lookup would fall
	// back to ::/0.
	EXPECT_EQ(fib6_locate(&table->tb6_root, &p, 32, nullptr, 0), nullptr);
}

TEST_F(Fib6Test, RoutesOfOnePrefixKeepMetricOrderAndRefuseDuplicates)
{
	rt6_info *slow = add("2001:db8::", 64, 1024);
	rt6_info *fast = add("2001:db8::", 64, 256);
	// Same prefix and metric as slow, with the other fields zero in both, so only a differing
	// metric would have let it in.
	rt6_info *same = add("2001:db8::", 64, 1024, -EEXIST);
	in6_addr p = parse("2001:db8::");
	fib6_node *fn = fib6_locate(&table->tb6_root, &p, 64, nullptr, 0);
	ASSERT_NE(fn, nullptr);
	EXPECT_EQ(fn->leaf, fast);
	EXPECT_EQ((rt6_info *)fn->leaf->dst.next, slow);
	EXPECT_EQ(same->rt6i_node, nullptr);
	EXPECT_EQ(lookup("2001:db8::1"), fast);
}

// Random prefixes against a plain scan for the longest covering one, before and after half of
// them go: every split, representative and repair shows up as a wrong answer.
TEST_F(Fib6Test, LookupsAgreeWithAScanOverRandomPrefixes)
{
	// Fixed seeds make each run draw the same prefixes and probes, so a failure can be repeated.
	std::mt19937 gen(7);
	struct entry {
		in6_addr addr;
		int plen;
		rt6_info *rt;
	};
	std::vector<entry> live;
	auto masked = [](in6_addr a, int plen) {
		for (int i = 0; i < 16; i++) {
			int keep = plen - i * 8;
			a.s6_addr[i] &= keep >= 8 ? 0xFF : keep <= 0 ? 0 : (u8)(0xFF << (8 - keep));
		}
		return a;
	};
	for (int i = 0; i < 400; i++) {
		in6_addr a{};
		// A shared first byte makes prefixes nest and split each other.
		a.s6_addr32[0] = htonl(0x20000000u | (gen() & 0x00FF0F0Fu));
		a.s6_addr32[1] = gen() & 0x03030303u;
		// Lengths run from 0 to 128 inclusive, so the default route and host routes can both
		// occur.
		int plen = (int)(gen() % 129);
		// The scan compares masked addresses for equality, so stored ones must have no host bits.
		// Masking also exposes duplicates: each /8 drawn becomes 2000::/8, and only the first is
		// kept.
		a = masked(a, plen);
		bool dup = false;
		for (const entry &e : live)
			dup |= e.plen == plen && ipv6_addr_equal(&e.addr, &a);
		if (dup)
			continue;
		char buf[64];
		snprintf(buf, sizeof(buf), "%x:%x:%x:%x:%x:%x:%x:%x", ntohs(a.s6_addr16[0]), ntohs(a.s6_addr16[1]),
			 ntohs(a.s6_addr16[2]), ntohs(a.s6_addr16[3]), ntohs(a.s6_addr16[4]), ntohs(a.s6_addr16[5]),
			 ntohs(a.s6_addr16[6]), ntohs(a.s6_addr16[7]));
		live.push_back({a, plen, add(buf, plen)});
	}
	auto check = [&](const char *phase) {
		std::mt19937 probe(11);
		for (int i = 0; i < 2000; i++) {
			in6_addr a = live[probe() % live.size()].addr;
			// One flipped bit puts the probe near a stored prefix: still inside if the bit lies
			// past its length, otherwise just outside, where a shorter prefix or none must answer.
			a.s6_addr[probe() % 16] ^= (u8)(1 << (probe() % 8));
			const entry *best = nullptr;
			for (const entry &e : live) {
				in6_addr m = masked(a, e.plen);
				// Two live entries of equal length cannot both cover the probe, as duplicates were
				// left out, so the longest match is unique.
				if (ipv6_addr_equal(&m, &e.addr) && (!best || e.plen > best->plen))
					best = &e;
			}
			in6_addr any{};
			fib6_node *fn = fib6_lookup(&table->tb6_root, &a, &any);
			rt6_info *got = fn->leaf == init_net.ipv6.ip6_null_entry ? nullptr : fn->leaf;
			ASSERT_EQ(got, best ? best->rt : nullptr) << phase << " probe " << i;
		}
	};
	check("all in");
	for (size_t i = 0; i < live.size(); i++) {
		if (i % 2)
			continue;
		ASSERT_EQ(fib6_del(live[i].rt, nullptr), 0);
	}
	std::vector<entry> kept;
	for (size_t i = 0; i < live.size(); i++)
		if (i % 2)
			kept.push_back(live[i]);
	// check captures live by reference, so its second run scans just the routes still in the tree.
	live = kept;
	check("half deleted");
}

TEST_F(Fib6Test, SerialNumbersWrapToOne)
{
	EXPECT_EQ(fib6_next_sernum(1), 2u);
	EXPECT_EQ(fib6_next_sernum(0x7ffffffe), 0x7fffffffu);
	// Adding one would leave the positive range of a signed 32-bit int; the count restarts at 1,
	// not 0.
	EXPECT_EQ(fib6_next_sernum(0x7fffffff), 1u);
}

TEST_F(Fib6Test, ARouteLineHasTheProcFileForm)
{
	rt6_info *rt = add("2001:db8::", 32, 256);
	rt->rt6i_flags = RTF_UP;
	char line[200];
	rt6_route_line(rt, line, sizeof(line));
	// Numbers are in hex: length 32 prints as 20 and metric 256 as 00000100. The line ends with a
	// separator and eight blank columns, because the route has no device to name.
	EXPECT_STREQ(line, "20010db8000000000000000000000000 20 00000000000000000000000000000000 00 "
			   "00000000000000000000000000000000 00000100 00000002 00000000 00000001         \n");
}

// A source-specific route hangs in a source tree below its destination's node: it answers
// only packets from its source prefix, and its deletion takes the source tree and the node
// with it (the fixture's tear-down finds a bare root).
TEST_F(Fib6Test, SourceSpecificRoutesLiveInTheirDestinationsSourceTree)
{
	rt6_info *dflt = add("::", 0);
	rt6_info *from_a = add("2001:db8::", 32, 1024, 0, "2001:db8:a::", 48);
	rt6_info *from_b = add("2001:db8::", 32, 1024, 0, "2001:db8:b::", 48);
	in6_addr d = parse("2001:db8::"), a = parse("2001:db8:a::");
	fib6_node *dn = fib6_locate(&table->tb6_root, &d, 32, nullptr, 0);
	EXPECT_EQ(dn, nullptr) << "the destination node holds no routes of its own";
	fib6_node *sn = fib6_locate(&table->tb6_root, &d, 32, &a, 48);
	ASSERT_NE(sn, nullptr);
	EXPECT_EQ(sn->leaf, from_a);
	ASSERT_NE(sn->parent, nullptr);
	EXPECT_EQ(lookup("2001:db8::1", "2001:db8:a::7"), from_a);
	EXPECT_EQ(lookup("2001:db8::1", "2001:db8:b::7"), from_b);
	EXPECT_EQ(lookup("2001:db9::1", "2001:db8:a::7"), dflt);
	// The destination matches 2001:db8::/32 but neither source prefix does, so the search must
	// back out of the source tree to the shorter destination.
	EXPECT_EQ(lookup("2001:db8::1", "2001:db8:c::7"), dflt) << "no source matches: the root";
	EXPECT_EQ(fib6_del(from_a, nullptr), 0);
	EXPECT_EQ(lookup("2001:db8::1", "2001:db8:a::7"), dflt);
	EXPECT_EQ(lookup("2001:db8::1", "2001:db8:b::7"), from_b);
	EXPECT_EQ(fib6_del(from_b, nullptr), 0);
	EXPECT_EQ(table->tb6_root.left, nullptr);
	EXPECT_EQ(table->tb6_root.right, nullptr);
	EXPECT_EQ(lookup("2001:db8::1", "2001:db8:b::7"), dflt);
}

// A walker that pauses after every node resumes where it stood while routes before and after
// it are deleted, nodes it stands on included: every route that stays is met exactly once.
TEST_F(Fib6Test, APausedWalkerMeetsEveryRouteThatStaysOnce)
{
	std::mt19937 gen(5);
	std::vector<rt6_info *> all;
	for (int i = 0; i < 120; i++) {
		char buf[48];
		snprintf(buf, sizeof(buf), "2001:db8:%x:%x::", (unsigned)(gen() & 0xff), (unsigned)(gen() & 0xfff));
		// Lengths 40 to 64 cut through the two random groups, so prefixes nest. Metrics are
		// ignored when looking for duplicates, which leaves one route to a prefix.
		int plen = 40 + (int)(gen() % 25);
		in6_addr a = parse(buf);
		bool dup = false;
		for (rt6_info *r : all)
			dup |= r->rt6i_dst.plen == plen && prefix_of(r->rt6i_dst.addr, plen) == prefix_of(a, plen);
		if (dup)
			continue;
		all.push_back(add(buf, plen, 1024 + (u32)(gen() % 3)));
	}
	struct visit {
		std::map<rt6_info *, int> met;
	} v;
	fib6_walker_t w = {};
	w.root = &table->tb6_root;
	w.args = &v;
	// Returning 1 pauses the walk after each node. The lambda captures nothing, so that it
	// converts to a plain function pointer, and reaches its counts through args.
	w.func = [](fib6_walker_t *w) {
		auto *v = (visit *)w->args;
		for (rt6_info *rt = w->leaf; rt; rt = (rt6_info *)rt->dst.next)
			if (rt->rt6i_node)
				v->met[rt]++;
		// Marks this node's routes as handled, so the resumed walk moves on.
		w->leaf = nullptr;
		return 1;
	};
	std::set<rt6_info *> gone;
	int res = fib6_walk(&w);
	for (int step = 0; res > 0; step++) {
		// The walker's own node and two others, every third step.
		if (step % 3 == 0 && w.node && (w.node->fn_flags & RTN_RTINFO) && w.node != &table->tb6_root) {
			rt6_info *here = w.node->leaf;
			if (!gone.count(here) && fib6_del(here, nullptr) == 0)
				gone.insert(here);
		}
		for (int k = 0; k < 2; k++) {
			rt6_info *victim = all[gen() % all.size()];
			if (!gone.count(victim) && fib6_del(victim, nullptr) == 0)
				gone.insert(victim);
		}
		res = fib6_walk_continue(&w);
	}
	EXPECT_EQ(res, 0);
	// w is a local variable, so it must be unlinked before it goes out of scope and before
	// TearDown changes the tree again.
	fib6_walker_unlink(&w);
	for (rt6_info *rt : all) {
		int times = v.met.count(rt) ? v.met[rt] : 0;
		if (gone.count(rt)) {
			// A deleted route may have been met before it went or not at all, but not twice.
			EXPECT_LE(times, 1);
		} else {
			EXPECT_EQ(times, 1) << rt->rt6i_dst.plen;
		}
	}
	// Guards against a run with too few deletions to disturb the walker.
	EXPECT_GT(gone.size(), 20u);
}

}  // namespace
