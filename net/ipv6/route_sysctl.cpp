// The routing settings of each namespace under /proc/sys/net/ipv6/route, with the write-only
// "flush" that runs a collection; the IPv6 sysctl directory registers them.
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/ip6_route.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>

namespace {

// Works only on an entry whose data points at some namespace's flush_delay, as the "flush" entry
// does. container_of subtracts that field's offset to get the namespace, so no separate pointer to
// it is kept in the table.
net *net_of_flush(const ctl_table *table)
{
	return container_of((int *)table->data, net, ipv6.route_sysctl.flush_delay);
}

// The value is stored; the collection runs with the one stored before.
int ipv6_sysctl_rtcache_flush(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	if (!write)
		return -EINVAL;
	net *net = net_of_flush(table);
	// Read before proc_dointvec overwrites the field. With 0 stored, writing 5 collects with ~0UL
	// and leaves 5 for the next write, which then collects with 5.
	int delay = net->ipv6.route_sysctl.flush_delay;
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (ret)
		return ret;
	fib6_run_gc(delay <= 0 ? ~0UL : (unsigned long)delay, net);
	return 0;
}

// The address into init_net serves as an offset: ipv6_route_sysctl_init moves it into the
// namespace being set up.
#define ROUTE_ENTRY(name, field, mode, handler, strategy)                                                  \
	{0, name, &init_net.ipv6.route_sysctl.field, sizeof(int), mode, nullptr, nullptr, handler, strategy, \
	 nullptr, nullptr}

// gc_min_interval and gc_min_interval_ms share one field in ticks, the first read and written in
// seconds, the second in milliseconds. gc_thresh has no data because its value lies outside the
// namespace structure. The empty entry ends the walk over procname.
ctl_table ipv6_route_table_template[] = {
	ROUTE_ENTRY("flush", flush_delay, 0200, ipv6_sysctl_rtcache_flush, nullptr),
	{0, "gc_thresh", nullptr, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr, nullptr, nullptr},
	ROUTE_ENTRY("max_size", ip6_rt_max_size, 0644, proc_dointvec, nullptr),
	ROUTE_ENTRY("gc_min_interval", ip6_rt_gc_min_interval, 0644, proc_dointvec_jiffies, sysctl_jiffies),
	ROUTE_ENTRY("gc_timeout", ip6_rt_gc_timeout, 0644, proc_dointvec_jiffies, sysctl_jiffies),
	ROUTE_ENTRY("gc_interval", ip6_rt_gc_interval, 0644, proc_dointvec_jiffies, sysctl_jiffies),
	ROUTE_ENTRY("gc_elasticity", ip6_rt_gc_elasticity, 0644, proc_dointvec, nullptr),
	ROUTE_ENTRY("mtu_expires", ip6_rt_mtu_expires, 0644, proc_dointvec_jiffies, sysctl_jiffies),
	ROUTE_ENTRY("min_adv_mss", ip6_rt_min_advmss, 0644, proc_dointvec, nullptr),
	ROUTE_ENTRY("gc_min_interval_ms", ip6_rt_gc_min_interval, 0644, proc_dointvec_ms_jiffies, sysctl_ms_jiffies),
	{},
};

}  // namespace

extern "C" {

void ip6_route_sysctl_defaults(net *net)
{
	auto &s = net->ipv6.route_sysctl;
	s.flush_delay = 0;
	s.ip6_rt_max_size = 4096;
	s.ip6_rt_gc_min_interval = HZ / 2;
	s.ip6_rt_gc_timeout = 60 * HZ;
	s.ip6_rt_gc_interval = 30 * HZ;
	s.ip6_rt_gc_elasticity = 9;
	s.ip6_rt_mtu_expires = 10 * 60 * HZ;
	// The smallest IPv6 MTU less 20 bytes of TCP header and 40 of IPv6 header: 1280 - 60 = 1220.
	s.ip6_rt_min_advmss = IPV6_MIN_MTU - 20 - 40;
	net->ipv6.ip6_rt_gc_expire = 30 * HZ;
}

ctl_table *ipv6_route_sysctl_init(net *net)
{
	// A private copy, since the data pointers differ for each namespace; the caller gets null when
	// memory runs out.
	auto *table = (ctl_table *)kmemdup(ipv6_route_table_template, sizeof(ipv6_route_table_template), GFP_KERNEL);
	if (!table)
		return nullptr;
	// Every entry is bound to the namespace's own value; the threshold is its destination
	// operations'.
	for (ctl_table *t = table; t->procname; t++)
		t->data = t->data ? (void *)((char *)net + ((char *)t->data - (char *)&init_net))
				  : (void *)&net->ipv6.ip6_dst_ops->gc_thresh;
	return table;
}

}  // extern "C"
