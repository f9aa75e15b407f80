// The route cache's tunables under /proc/sys/net/ipv4/route, the skeleton of net.ipv4 that
// holds them, each namespace's write-only "flush", and the secret interval whose change
// reschedules every namespace's timer.
#include <quorv/errno.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/sock_sysctl.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/uaccess.h>

#include "route_internal.h"

namespace {

// The initial namespace's table leaves extra1 null; the copies made in sysctl_route_net_init store
// their namespace there.
net *flush_net(const ctl_table *table) { return table->extra1 ? (net *)table->extra1 : &init_net; }

int ipv4_sysctl_rtcache_flush(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	if (!write)
		return -EINVAL;
	int flush_delay = 0;
	// The registered entry has no data of its own. Parsing goes through a stack copy pointing at a
	// local, so concurrent writers do not share a delay value.
	ctl_table ctl = *table;
	ctl.data = &flush_delay;
	ctl.maxlen = sizeof(int);
	int ret = proc_dointvec(&ctl, write, buffer, lenp, ppos);
	if (ret)
		return ret;
	rt_cache_flush(flush_net(table), flush_delay);
	return 0;
}

// The numeric counterpart of the handler above: exactly one int is accepted, and it goes to
// rt_cache_flush as the delay.
int ipv4_sysctl_rtcache_flush_strategy(ctl_table *table, void __user *, size_t __user *, void __user *newval,
				       size_t newlen)
{
	if (newlen != sizeof(int))
		return -EINVAL;
	int delay;
	if (copy_from_user(&delay, newval, newlen))
		return -EFAULT;
	rt_cache_flush(flush_net(table), delay);
	return 0;
}

// Every namespace's timer moves by the change: a pending one keeps its remaining time shifted
// (never below now), a stopped one starts, and 0 stops them all.
void rt_secret_reschedule(int old)
{
	int new_ = ip_rt_secret_interval;
	// Only the difference is applied to running timers. Going from 600 to 200 ticks, a timer with
	// 500 left gets 100, and one with 300 left would get -100 and so fires at once.
	int diff = new_ - old;
	if (!diff)
		return;
	// Held over the whole walk so that the list of namespaces does not change under for_each_net.
	rtnl_lock();
	net *n;
	for_each_net(n) {
		timer_list *t = &n->ipv4.rt_secret_timer;
		// The timer must be off before its expiry is changed. The result tells whether it was
		// pending, which chooses between shifting the remaining time and starting a full interval.
		int deleted = del_timer_sync(t);
		if (!new_)
			continue;
		if (deleted) {
			long time = (long)(t->expires - jiffies);
			if (time <= 0 || (time += diff) <= 0)
				time = 0;
			t->expires = jiffies + time;
		} else {
			t->expires = jiffies + new_;
		}
		add_timer(t);
	}
	rtnl_unlock();
}

int ipv4_sysctl_rt_secret_interval(ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	// Read before the handler runs, because the handler stores the new interval in the same
	// variable and the difference would otherwise be lost.
	int old = ip_rt_secret_interval;
	int ret = proc_dointvec_jiffies(ctl, write, buffer, lenp, ppos);
	if (write && ret == 0)
		rt_secret_reschedule(old);
	return ret;
}

int ipv4_sysctl_rt_secret_interval_strategy(ctl_table *table, void __user *oldval, size_t __user *oldlenp,
					    void __user *newval, size_t newlen)
{
	int old = ip_rt_secret_interval;
	int ret = sysctl_jiffies(table, oldval, oldlenp, newval, newlen);
	// A pure read passes no new value and must leave the timers alone; any non-negative result
	// counts as success here.
	if (ret >= 0 && newval && newlen)
		rt_secret_reschedule(old);
	return ret;
}

// For values kept and shown as they are. The interval entries use jiffies_entry instead, which
// converts between seconds and ticks.
constexpr ctl_table int_entry(int num, const char *name, int *data)
{
	return {num, name, data, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr, nullptr, nullptr};
}
constexpr ctl_table jiffies_entry(int num, const char *name, int *data)
{
	return {num, name, data, sizeof(int), 0644, nullptr, nullptr, proc_dointvec_jiffies, sysctl_jiffies,
		nullptr, nullptr};
}

// gc_min_interval and gc_min_interval_ms are two views of one variable, in seconds and in
// milliseconds, so writing either changes both. Only secret_interval has handlers of its own,
// since a change there must also move the timers. The empty entry ends the table.
ctl_table ipv4_route_table[] = {
	{4, "gc_thresh", &ipv4_dst_ops.gc_thresh, sizeof(int), 0644, nullptr, nullptr, proc_dointvec,
	 nullptr, nullptr, nullptr},
	int_entry(5, "max_size", &ip_rt_max_size),
	jiffies_entry(6, "gc_min_interval", &ip_rt_gc_min_interval),
	{19, "gc_min_interval_ms", &ip_rt_gc_min_interval, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec_ms_jiffies, sysctl_ms_jiffies, nullptr, nullptr},
	jiffies_entry(7, "gc_timeout", &ip_rt_gc_timeout),
	jiffies_entry(8, "gc_interval", &ip_rt_gc_interval),
	int_entry(9, "redirect_load", &ip_rt_redirect_load),
	int_entry(10, "redirect_number", &ip_rt_redirect_number),
	int_entry(11, "redirect_silence", &ip_rt_redirect_silence),
	int_entry(12, "error_cost", &ip_rt_error_cost),
	int_entry(13, "error_burst", &ip_rt_error_burst),
	int_entry(14, "gc_elasticity", &ip_rt_gc_elasticity),
	jiffies_entry(15, "mtu_expires", &ip_rt_mtu_expires),
	int_entry(16, "min_pmtu", &ip_rt_min_pmtu),
	int_entry(17, "min_adv_mss", &ip_rt_min_advmss),
	{18, "secret_interval", &ip_rt_secret_interval, sizeof(int), 0644, nullptr, nullptr,
	 ipv4_sysctl_rt_secret_interval, ipv4_sysctl_rt_secret_interval_strategy, nullptr, nullptr},
	{},
};

// A zeroed entry is already a terminator, so this single element is a valid table with nothing in
// it, giving "neigh" a directory without files.
ctl_table empty[1];

ctl_table ipv4_skeleton[] = {
	{18, "route", nullptr, 0, 0555, ipv4_route_table, nullptr, nullptr, nullptr, nullptr, nullptr},
	{17, "neigh", nullptr, 0, 0555, empty, nullptr, nullptr, nullptr, nullptr, nullptr},
	{},
};

const ctl_path ipv4_path[] = {{"net", CTL_NET}, {"ipv4", NET_IPV4}, {}};
const ctl_path ipv4_route_path[] = {{"net", CTL_NET}, {"ipv4", NET_IPV4}, {"route", 18}, {}};

// Mode 0200 matches the handler, which refuses reads. The initial namespace registers this array
// itself; others get a heap copy.
ctl_table ipv4_route_flush_table[] = {
	{1, "flush", nullptr, sizeof(int), 0200, nullptr, nullptr, ipv4_sysctl_rtcache_flush,
	 ipv4_sysctl_rtcache_flush_strategy, nullptr, nullptr},
	{},
};

int sysctl_route_net_init(net *net)
{
	ctl_table *tbl = ipv4_route_flush_table;
	// A namespace needs its own copy because extra1 is how the flush handlers learn whose cache to
	// flush.
	if (net != &init_net) {
		tbl = (ctl_table *)kmemdup(tbl, sizeof(ipv4_route_flush_table), GFP_KERNEL);
		if (!tbl)
			return -ENOMEM;
		tbl[0].extra1 = net;
	}
	net->ipv4.route_hdr = register_net_sysctl_table(net, ipv4_route_path, tbl);
	if (!net->ipv4.route_hdr) {
		// Only a copy may be freed; the static table is shared and must stay.
		if (tbl != ipv4_route_flush_table)
			kfree(tbl);
		return -ENOMEM;
	}
	return 0;
}

void sysctl_route_net_exit(net *net)
{
	// The table pointer is fetched first because the header may not be used once it is
	// unregistered, and the copy is freed last because the header refers to it until then.
	ctl_table *tbl = net->ipv4.route_hdr->ctl_table_arg;
	unregister_net_sysctl_table(net->ipv4.route_hdr);
	if (tbl != ipv4_route_flush_table)
		kfree(tbl);
}

pernet_operations sysctl_route_ops = {{}, sysctl_route_net_init, sysctl_route_net_exit};

} // namespace

extern "C" {

// Registers the global tunables through the skeleton's "route" child. The per-namespace "flush"
// joins the same directory later through ipv4_route_path.
void ip_static_sysctl_init(void) { register_sysctl_paths(ipv4_path, ipv4_skeleton); }

int rt_sysctl_init(void) { return register_pernet_subsys(&sysctl_route_ops); }

} // extern "C"
