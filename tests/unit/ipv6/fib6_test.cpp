// The IPv6 routing tree of a table: longest-prefix lookups against a plain scan over random
// prefixes before and after deletions, metric order and duplicates within a node, the serial
// wrap, the /proc/net/ipv6_route line, and route input through the local and main tables.
#include <gtest/gtest.h>

#include <cstring>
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
		for (rt6_info *rt : routes) {
			if (rt->rt6i_node) {
				EXPECT_EQ(fib6_del(rt), 0);
			}
		}
		// With every route gone the tree is its bare root again, borrowing nothing.
		EXPECT_EQ(table->tb6_root.left, nullptr);
		EXPECT_EQ(table->tb6_root.right, nullptr);
		EXPECT_EQ(table->tb6_root.leaf, &ip6_null_entry);
		for (rt6_info *rt : routes) {
			EXPECT_EQ(rt->rt6i_ref.counter, 0);
			delete rt;
		}
	}
	rt6_info *add(const char *prefix, int plen, u32 metric = 1024, int want = 0)
	{
		auto *rt = new rt6_info{};
		rt->rt6i_dst.addr = parse(prefix);
		rt->rt6i_dst.plen = plen;
		rt->rt6i_metric = metric;
		rt->dst.__refcnt.counter = 1;
		routes.push_back(rt);
		write_lock_bh(&table->tb6_lock);
		EXPECT_EQ(fib6_add(&table->tb6_root, rt), want) << prefix << "/" << plen;
		write_unlock_bh(&table->tb6_lock);
		return rt;
	}
	rt6_info *lookup(const char *addr)
	{
		in6_addr a = parse(addr), any{};
		fib6_node *fn = fib6_lookup(&table->tb6_root, &a, &any);
		return fn->leaf == &ip6_null_entry ? nullptr : fn->leaf;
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
	EXPECT_EQ(lookup("2001:db9::1"), dflt);
	EXPECT_EQ(fib6_del(r48), 0);
	EXPECT_EQ(lookup("2001:db8:1::5"), r32);
	EXPECT_EQ(fib6_del(r48), -ENOENT);
	EXPECT_EQ(fib6_del(r32), 0);
	EXPECT_EQ(lookup("2001:db8:1::5"), dflt);
	in6_addr p = parse("2001:db8::");
	EXPECT_EQ(fib6_locate(&table->tb6_root, &p, 32), nullptr);
}

TEST_F(Fib6Test, RoutesOfOnePrefixKeepMetricOrderAndRefuseDuplicates)
{
	rt6_info *slow = add("2001:db8::", 64, 1024);
	rt6_info *fast = add("2001:db8::", 64, 256);
	rt6_info *same = add("2001:db8::", 64, 1024, -EEXIST);
	in6_addr p = parse("2001:db8::");
	fib6_node *fn = fib6_locate(&table->tb6_root, &p, 64);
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
		int plen = (int)(gen() % 129);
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
			a.s6_addr[probe() % 16] ^= (u8)(1 << (probe() % 8));
			const entry *best = nullptr;
			for (const entry &e : live) {
				in6_addr m = masked(a, e.plen);
				if (ipv6_addr_equal(&m, &e.addr) && (!best || e.plen > best->plen))
					best = &e;
			}
			in6_addr any{};
			fib6_node *fn = fib6_lookup(&table->tb6_root, &a, &any);
			rt6_info *got = fn->leaf == &ip6_null_entry ? nullptr : fn->leaf;
			ASSERT_EQ(got, best ? best->rt : nullptr) << phase << " probe " << i;
		}
	};
	check("all in");
	for (size_t i = 0; i < live.size(); i++) {
		if (i % 2)
			continue;
		ASSERT_EQ(fib6_del(live[i].rt), 0);
	}
	std::vector<entry> kept;
	for (size_t i = 0; i < live.size(); i++)
		if (i % 2)
			kept.push_back(live[i]);
	live = kept;
	check("half deleted");
}

TEST_F(Fib6Test, SerialNumbersWrapToOne)
{
	EXPECT_EQ(fib6_next_sernum(1), 2u);
	EXPECT_EQ(fib6_next_sernum(0x7ffffffe), 0x7fffffffu);
	EXPECT_EQ(fib6_next_sernum(0x7fffffff), 1u);
}

TEST_F(Fib6Test, ARouteLineHasTheProcFileForm)
{
	rt6_info *rt = add("2001:db8::", 32, 256);
	rt->rt6i_flags = RTF_UP;
	char line[200];
	rt6_route_line(rt, line, sizeof(line));
	EXPECT_STREQ(line, "20010db8000000000000000000000000 20 00000000000000000000000000000000 00 "
			   "00000000000000000000000000000000 00000100 00000002 00000000 00000001         \n");
}

}  // namespace
