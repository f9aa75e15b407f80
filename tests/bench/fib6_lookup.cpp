// IPv6 route lookups in one table's prefix tree beside IPv4 forwarding-table lookups: 1,000
// random prefixes each (IPv6 lengths 8 to 128, IPv4 a quarter of them), then 10,000 lookups
// of random addresses inside them per iteration. The goal: an IPv6 lookup costs at most twice
// an IPv4 one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "vfs_world.h"

#include <quorv/byteorder.h>
#include <quorv/device.h>
#include <quorv/flow.h>
#include <quorv/inet_sock.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ip_fib.h>
#include <quorv/ipv6.h>
#include <quorv/mm.h>
#include <quorv/mount.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

#include "../../net/netlink/af_netlink.h"

extern "C" int devices_init(void);
extern "C" int classes_init(void);
extern "C" int fib_rules_init(void);

namespace {

constexpr int PREFIXES = 1000, LOOKUPS = 10000;

u32 rnd()
{
	static u32 s = 2463534242u;
	s ^= s << 13, s ^= s >> 17, s ^= s << 5;
	return s;
}

// The network core and IPv4 as at boot, with IPv6's routing: route changes are announced on
// routing netlink, over a sockfs in host memory.
bool world_up()
{
	host_reset();
	fake_machine::build({.dma = 256, .normal = fake_machine::max_pages - 256, .high = 0});
	vfs_world_up();
	mnt_init();
	current->ve_task_info.exec_env = &ve0;
	max_mapnr = 0;
	init_timers();
	for (auto &hook : nf_hooks[NFPROTO_IPV4])
		INIT_LIST_HEAD(&hook);
	return devices_init() == 0 && classes_init() == 0 && net_ns_init() == 0 && net_inuse_init() == 0 &&
	       sock_init() == 0 && netlink_proto_init() == 0 && net_dev_init() == 0 && net_sysctl_init() == 0 &&
	       fib_rules_init() == 0 && inet_init() == 0 && init_ipv6_mibs() == 0 && ip6_route_init() == 0;
}

bool ready()
{
	static bool up = world_up();
	return up;
}

void mask6(in6_addr *a, int plen)
{
	for (int i = 0; i < 16; i++) {
		int keep = plen - i * 8;
		a->s6_addr[i] &= keep >= 8 ? 0xFF : keep <= 0 ? 0 : (u8)(0xFF << (8 - keep));
	}
}

void BM_Ipv6TreeLookup(benchmark::State &state)
{
	if (!ready()) {
		state.SkipWithError("the network did not start");
		return;
	}
	fib6_table *table = fib6_new_table(&init_net, 2000);
	std::vector<rt6_info *> routes;
	std::vector<in6_addr> dsts;
	write_lock_bh(&table->tb6_lock);
	while ((int)routes.size() < PREFIXES) {
		auto *rt = new rt6_info{};
		for (auto &w : rt->rt6i_dst.addr.s6_addr32)
			w = rnd();
		rt->rt6i_dst.plen = 8 + (int)(rnd() % 121);
		mask6(&rt->rt6i_dst.addr, rt->rt6i_dst.plen);
		rt->rt6i_metric = 1024;
		rt->dst.__refcnt.counter = 1;
		if (fib6_add(&table->tb6_root, rt, nullptr)) {
			delete rt;
			continue;
		}
		routes.push_back(rt);
	}
	write_unlock_bh(&table->tb6_lock);
	for (int i = 0; i < LOOKUPS; i++) {
		const rt6_info *rt = routes[rnd() % routes.size()];
		in6_addr a;
		for (auto &w : a.s6_addr32)
			w = rnd();
		for (int b = 0; b < 16; b++) {
			int keep = rt->rt6i_dst.plen - b * 8;
			u8 m = keep >= 8 ? 0xFF : keep <= 0 ? 0 : (u8)(0xFF << (8 - keep));
			a.s6_addr[b] = (u8)((rt->rt6i_dst.addr.s6_addr[b] & m) | (a.s6_addr[b] & ~m));
		}
		dsts.push_back(a);
	}
	in6_addr any{};
	for (auto _ : state) {
		read_lock_bh(&table->tb6_lock);
		for (const in6_addr &a : dsts)
			benchmark::DoNotOptimize(fib6_lookup(&table->tb6_root, &a, &any));
		read_unlock_bh(&table->tb6_lock);
	}
	state.SetItemsProcessed(state.iterations() * LOOKUPS);
	write_lock_bh(&table->tb6_lock);
	for (rt6_info *rt : routes)
		fib6_del(rt, nullptr);
	write_unlock_bh(&table->tb6_lock);
	for (rt6_info *rt : routes)
		delete rt;
}
BENCHMARK(BM_Ipv6TreeLookup);

void BM_Ipv4FibLookup(benchmark::State &state)
{
	if (!ready()) {
		state.SkipWithError("the network did not start");
		return;
	}
	fib_table *tb = fib_hash_table(2001);
	std::vector<fib_config> added;
	std::vector<__be32> dsts;
	rtnl_lock();
	while ((int)added.size() < PREFIXES) {
		fib_config c;
		memset(&c, 0, sizeof(c));
		c.fc_dst_len = (u8)((8 + rnd() % 121) / 4);
		u32 mask = c.fc_dst_len ? ~0u << (32 - c.fc_dst_len) : 0;
		c.fc_dst = htonl(rnd() & mask);
		c.fc_type = RTN_UNREACHABLE;
		c.fc_scope = RT_SCOPE_UNIVERSE;
		c.fc_table = 2001;
		c.fc_nlflags = NLM_F_CREATE | NLM_F_EXCL;
		c.fc_nlinfo.nl_net = &init_net;
		if (tb->tb_insert(tb, &c))
			continue;
		c.fc_nlflags = 0;
		added.push_back(c);
	}
	rtnl_unlock();
	for (int i = 0; i < LOOKUPS; i++) {
		const fib_config &c = added[rnd() % added.size()];
		u32 mask = c.fc_dst_len ? ~0u << (32 - c.fc_dst_len) : 0;
		dsts.push_back(htonl((ntohl(c.fc_dst) & mask) | (rnd() & ~mask)));
	}
	for (auto _ : state) {
		for (__be32 d : dsts) {
			flowi fl;
			memset(&fl, 0, sizeof(fl));
			fl.fl4_dst = d;
			fib_result res;
			int err = tb->tb_lookup(tb, &fl, &res);
			if (!err)
				fib_res_put(&res);
			benchmark::DoNotOptimize(err);
		}
	}
	state.SetItemsProcessed(state.iterations() * LOOKUPS);
	rtnl_lock();
	for (fib_config &c : added)
		tb->tb_delete(tb, &c);
	rtnl_unlock();
	fib_hash_free_zones(tb);
	kfree(tb);
}
BENCHMARK(BM_Ipv4FibLookup);

}  // namespace

BENCHMARK_MAIN();
