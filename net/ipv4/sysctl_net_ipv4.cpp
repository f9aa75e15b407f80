// The net.ipv4 tunables: the global table of the IP, IGMP, UDP, TCP and peer-store settings,
// and each namespace's part (ICMP settings, the route-cache rebuild limit, container TCP
// settings), with the handlers of the default TTL, the local port range and the congestion
// control names.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/inetpeer.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/net_namespace.h>
#include <quorv/route.h>
#include <quorv/slab.h>
#include <quorv/sock_sysctl.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/tcp.h>

namespace {

// Lower bound for the UDP entries; the tables keep its address, so it has to be an object and not
// a literal.
int zero;
int tcp_retr1_max = 255;
// Two elements each, one bound for either end of the port pair. Port 0 is excluded because it
// stands for "choose one for me" when binding.
int ip_local_port_range_min[] = {1, 1};
int ip_local_port_range_max[] = {65535, 65535};

void set_local_port_range(const int range[2])
{
	// Both ends change inside one write section, so a reader that retries on the sequence count
	// never combines an old low end with a new high one.
	write_seqlock(&sysctl_local_ports.lock);
	sysctl_local_ports.range[0] = range[0];
	sysctl_local_ports.range[1] = range[1];
	write_sequnlock(&sysctl_local_ports.lock);
}

// A table entry over a private copy of the range, with its bounds.
ctl_table port_range_table(ctl_table *table, int range[2])
{
	// Mode and bounds are all the handlers below need besides the data. The caller's array must
	// outlive the returned entry, which only points at it.
	ctl_table tmp = {};
	tmp.data = range;
	tmp.maxlen = 2 * sizeof(int);
	tmp.mode = table->mode;
	tmp.extra1 = ip_local_port_range_min;
	tmp.extra2 = ip_local_port_range_max;
	return tmp;
}

// The pair is checked whole before either end changes: a high end below the low one is refused.
int ipv4_local_port_range(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	int range[2];
	// Starting from the current pair serves reads, and it also lets a write give just one number:
	// with 32768 61000 in force, writing 40000 yields 40000 61000.
	inet_get_local_port_range(&range[0], &range[1]);
	ctl_table tmp = port_range_table(table, range);
	int ret = proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
	if (write && ret == 0) {
		// The bounds test each number alone, so 50000 40000 passes it and only this comparison
		// refuses it. Equal ends are allowed and leave one port.
		if (range[1] < range[0])
			ret = -EINVAL;
		else
			set_local_port_range(range);
	}
	return ret;
}

// The numeric form reads the new pair into the private copy first, so the same checks see it.
int ipv4_sysctl_local_port_range(ctl_table *table, void __user *oldval, size_t __user *oldlenp,
				 void __user *newval, size_t newlen)
{
	int range[2];
	inet_get_local_port_range(&range[0], &range[1]);
	ctl_table tmp = port_range_table(table, range);
	// The old pair is copied out before the new one is read, so the caller gets the range in force
	// until now. It has been delivered even if the new pair is then refused.
	if (oldval && oldlenp) {
		int ret = sysctl_data(&tmp, oldval, oldlenp, nullptr, 0);
		if (ret < 0)
			return ret;
	}
	if (newval && newlen) {
		// Both ends must be given here, unlike the text form, which accepts a single number.
		if (newlen != sizeof(range))
			return -EINVAL;
		// This call applies the bounds from tmp; the sysctl_data call after it is what fills
		// range.
		int ret = sysctl_intvec(&tmp, nullptr, nullptr, newval, newlen);
		if (ret < 0)
			return ret;
		ret = sysctl_data(&tmp, nullptr, nullptr, newval, newlen);
		if (ret < 0)
			return ret;
		if (range[1] < range[0])
			return -EINVAL;
		set_local_port_range(range);
	}
	// Reports success with the value 1, which is also what the strategy handlers below look for
	// from sysctl_data and sysctl_string.
	return 1;
}

// Used for the default TTL: after a successful write the route cache is flushed with delay 0, so
// that routes cached under the old setting are not kept. Only the initial namespace's cache is
// flushed here.
int ipv4_doint_and_flush(ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	if (write && ret == 0)
		rt_cache_flush(&init_net, 0);
	return ret;
}

int ipv4_doint_and_flush_strategy(ctl_table *table, void __user *oldval, size_t __user *oldlenp,
				  void __user *newval, size_t newlen)
{
	int ret = sysctl_data(table, oldval, oldlenp, newval, newlen);
	// The test for a new value matters because a pure read can succeed too, and reading must not
	// flush the cache.
	if (ret == 1 && newval && newlen)
		rt_cache_flush(&init_net, 0);
	return ret;
}

// The congestion-control names: the default, the registered ones and those any user may pick.
// Each handler works on a private copy, so the registry changes only through its own setters.
constexpr int TCP_CA_BUF_MAX = 2048;

// Describes a caller's buffer for the string handlers, which need only its address and size;
// everything else stays zero. The buffer must live as long as the entry is in use.
ctl_table string_table(char *buf, int len)
{
	ctl_table tbl = {};
	tbl.data = buf;
	tbl.maxlen = len;
	return tbl;
}

int proc_tcp_congestion_control(ctl_table *, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	char val[TCP_CA_NAME_MAX];
	ctl_table tbl = string_table(val, sizeof(val));
	// The buffer is filled first so that a read has something to show. On a write it is
	// overwritten with the user's text.
	tcp_get_default_congestion_control(val);
	int ret = proc_dostring(&tbl, write, buffer, lenp, ppos);
	// The setter's result replaces ret, so a name it refuses makes the write itself fail.
	if (write && ret == 0)
		ret = tcp_set_default_congestion_control(val);
	return ret;
}

// Same steps as the text form, but success from sysctl_string is 1 instead of 0, and after a write
// the caller gets the setter's result.
int sysctl_tcp_congestion_control(ctl_table *, void __user *oldval, size_t __user *oldlenp, void __user *newval,
				  size_t newlen)
{
	char val[TCP_CA_NAME_MAX];
	ctl_table tbl = string_table(val, sizeof(val));
	tcp_get_default_congestion_control(val);
	int ret = sysctl_string(&tbl, oldval, oldlenp, newval, newlen);
	if (ret == 1 && newval && newlen)
		ret = tcp_set_default_congestion_control(val);
	return ret;
}

int proc_tcp_available_congestion_control(ctl_table *, int write, void __user *buffer, size_t *lenp,
					  loff_t *ppos)
{
	// The list of names can be long, so it is built on the heap and not on the stack; the buffer
	// lives only for this call.
	auto *buf = (char *)kmalloc(TCP_CA_BUF_MAX, GFP_USER);
	if (!buf)
		return -ENOMEM;
	ctl_table tbl = string_table(buf, TCP_CA_BUF_MAX);
	tcp_get_available_congestion_control(buf, TCP_CA_BUF_MAX);
	// Nothing is passed on afterwards: the list is informational, its entry has mode 0444, and the
	// buffer is simply freed.
	int ret = proc_dostring(&tbl, write, buffer, lenp, ppos);
	kfree(buf);
	return ret;
}

// Reading shows the permitted names and writing replaces them: the whole text is handed to the
// setter, so a name left out of the written list is not carried over from the old one.
int proc_allowed_congestion_control(ctl_table *, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	auto *buf = (char *)kmalloc(TCP_CA_BUF_MAX, GFP_USER);
	if (!buf)
		return -ENOMEM;
	ctl_table tbl = string_table(buf, TCP_CA_BUF_MAX);
	tcp_get_allowed_congestion_control(buf, TCP_CA_BUF_MAX);
	int ret = proc_dostring(&tbl, write, buffer, lenp, ppos);
	if (write && ret == 0)
		ret = tcp_set_allowed_congestion_control(buf);
	// Reached on success and on failure alike, and only after the setter has finished with the
	// text.
	kfree(buf);
	return ret;
}

// The numeric form starts from the whole registered list.
int strategy_allowed_congestion_control(ctl_table *, void __user *oldval, size_t __user *oldlenp,
					void __user *newval, size_t newlen)
{
	auto *buf = (char *)kmalloc(TCP_CA_BUF_MAX, GFP_USER);
	if (!buf)
		return -ENOMEM;
	ctl_table tbl = string_table(buf, TCP_CA_BUF_MAX);
	tcp_get_available_congestion_control(buf, TCP_CA_BUF_MAX);
	int ret = sysctl_string(&tbl, oldval, oldlenp, newval, newlen);
	// Without this test a plain read would hand the setter the list it had just displayed.
	if (ret == 1 && newval && newlen)
		ret = tcp_set_allowed_congestion_control(buf);
	kfree(buf);
	return ret;
}

constexpr umode_t MODE_RW = 0644;

// An integer entry; jiffies entries are shown in seconds.
constexpr ctl_table int_entry(int num, const char *name, int *data)
{
	// Number 0 marks an entry that has no numeric identity and is reached by name only, so it gets
	// no strategy handler.
	return {num, name, data, sizeof(int), MODE_RW, nullptr, nullptr, proc_dointvec,
		num ? sysctl_intvec : nullptr, nullptr, nullptr};
}
// The variable holds ticks while users read and write seconds, in both the text and the numeric
// form.
constexpr ctl_table jiffies_entry(int num, const char *name, int *data)
{
	return {num, name, data, sizeof(int), MODE_RW, nullptr, nullptr, proc_dointvec_jiffies,
		sysctl_jiffies, nullptr, nullptr};
}
// The length is a parameter because the data may be a vector, such as udp_mem. A null min or max
// leaves that side open: tcp_retries1 has only an upper bound of 255, the UDP entries only a lower
// bound of 0.
constexpr ctl_table minmax_entry(int num, const char *name, int *data, int len, int *min, int *max)
{
	return {num, name, data, len, MODE_RW, nullptr, nullptr, proc_dointvec_minmax,
		num ? sysctl_intvec : nullptr, min, max};
}

// One table for the whole system, registered once by sysctl_ipv4_init. The first value of an entry
// is its number in the binary sysctl interface, which programs may rely on, so existing numbers
// must not be reused or changed. Entries whose data is null compute their content in their
// handlers, and the port range handlers use only the mode of theirs. New entries go before the
// empty one, which ends the table.
ctl_table ipv4_table[] = {
	int_entry(33, "tcp_timestamps", &sysctl_tcp_timestamps),
	int_entry(34, "tcp_window_scaling", &sysctl_tcp_window_scaling),
	int_entry(35, "tcp_sack", &sysctl_tcp_sack),
	int_entry(36, "tcp_retrans_collapse", &sysctl_tcp_retrans_collapse),
	{37, "ip_default_ttl", &sysctl_ip_default_ttl, sizeof(int), MODE_RW, nullptr, nullptr,
	 ipv4_doint_and_flush, ipv4_doint_and_flush_strategy, nullptr, nullptr},
	int_entry(39, "ip_no_pmtu_disc", &ipv4_config.no_pmtu_disc),
	int_entry(88, "ip_nonlocal_bind", &sysctl_ip_nonlocal_bind),
	int_entry(40, "tcp_syn_retries", &sysctl_tcp_syn_retries),
	int_entry(76, "tcp_synack_retries", &sysctl_tcp_synack_retries),
	int_entry(77, "tcp_max_orphans", &sysctl_tcp_max_orphans),
	int_entry(78, "tcp_max_tw_buckets", &tcp_death_row.sysctl_max_tw_buckets),
	int_entry(9, "ip_dynaddr", &sysctl_ip_dynaddr),
	jiffies_entry(45, "tcp_keepalive_time", &sysctl_tcp_keepalive_time),
	int_entry(46, "tcp_keepalive_probes", &sysctl_tcp_keepalive_probes),
	jiffies_entry(68, "tcp_keepalive_intvl", &sysctl_tcp_keepalive_intvl),
	minmax_entry(47, "tcp_retries1", &sysctl_tcp_retries1, sizeof(int), nullptr, &tcp_retr1_max),
	int_entry(48, "tcp_retries2", &sysctl_tcp_retries2),
	jiffies_entry(49, "tcp_fin_timeout", &sysctl_tcp_fin_timeout),
	int_entry(51, "tcp_syncookies", &sysctl_tcp_syncookies),
	int_entry(66, "tcp_tw_recycle", &tcp_death_row.sysctl_tw_recycle),
	int_entry(75, "tcp_abort_on_overflow", &sysctl_tcp_abort_on_overflow),
	int_entry(52, "tcp_stdurg", &sysctl_tcp_stdurg),
	int_entry(53, "tcp_rfc1337", &sysctl_tcp_rfc1337),
	int_entry(55, "tcp_max_syn_backlog", &sysctl_tcp_max_syn_backlog),
	{56, "ip_local_port_range", &sysctl_local_ports.range, 2 * sizeof(int), MODE_RW, nullptr, nullptr,
	 ipv4_local_port_range, ipv4_sysctl_local_port_range, nullptr, nullptr},
	int_entry(65, "igmp_max_memberships", &sysctl_igmp_max_memberships),
	int_entry(96, "igmp_max_msf", &sysctl_igmp_max_msf),
	int_entry(69, "inet_peer_threshold", &inet_peer_threshold),
	jiffies_entry(70, "inet_peer_minttl", &inet_peer_minttl),
	jiffies_entry(71, "inet_peer_maxttl", &inet_peer_maxttl),
	jiffies_entry(72, "inet_peer_gc_mintime", &inet_peer_gc_mintime),
	jiffies_entry(73, "inet_peer_gc_maxtime", &inet_peer_gc_maxtime),
	int_entry(74, "tcp_orphan_retries", &sysctl_tcp_orphan_retries),
	int_entry(79, "tcp_fack", &sysctl_tcp_fack),
	int_entry(80, "tcp_reordering", &sysctl_tcp_reordering),
	int_entry(81, "tcp_ecn", &sysctl_tcp_ecn),
	int_entry(82, "tcp_dsack", &sysctl_tcp_dsack),
	{83, "tcp_mem", &sysctl_tcp_mem, sizeof(sysctl_tcp_mem), MODE_RW, nullptr, nullptr, proc_dointvec,
	 sysctl_intvec, nullptr, nullptr},
	{84, "tcp_wmem", &sysctl_tcp_wmem, sizeof(sysctl_tcp_wmem), MODE_RW, nullptr, nullptr, proc_dointvec,
	 sysctl_intvec, nullptr, nullptr},
	{85, "tcp_rmem", &sysctl_tcp_rmem, sizeof(sysctl_tcp_rmem), MODE_RW, nullptr, nullptr, proc_dointvec,
	 sysctl_intvec, nullptr, nullptr},
	int_entry(86, "tcp_app_win", &sysctl_tcp_app_win),
	int_entry(87, "tcp_adv_win_scale", &sysctl_tcp_adv_win_scale),
	int_entry(91, "tcp_tw_reuse", &sysctl_tcp_tw_reuse),
	int_entry(92, "tcp_frto", &sysctl_tcp_frto),
	int_entry(125, "tcp_frto_response", &sysctl_tcp_frto_response),
	int_entry(93, "tcp_low_latency", &sysctl_tcp_low_latency),
	int_entry(97, "tcp_no_metrics_save", &sysctl_tcp_no_metrics_save),
	int_entry(106, "tcp_moderate_rcvbuf", &sysctl_tcp_moderate_rcvbuf),
	int_entry(107, "tcp_tso_win_divisor", &sysctl_tcp_tso_win_divisor),
	{110, "tcp_congestion_control", nullptr, TCP_CA_NAME_MAX, MODE_RW, nullptr, nullptr,
	 proc_tcp_congestion_control, sysctl_tcp_congestion_control, nullptr, nullptr},
	int_entry(111, "tcp_abc", &sysctl_tcp_abc),
	int_entry(113, "tcp_mtu_probing", &sysctl_tcp_mtu_probing),
	int_entry(114, "tcp_base_mss", &sysctl_tcp_base_mss),
	int_entry(115, "tcp_workaround_signed_windows", &sysctl_tcp_workaround_signed_windows),
	int_entry(116, "tcp_dma_copybreak", &sysctl_tcp_dma_copybreak),
	int_entry(117, "tcp_slow_start_after_idle", &sysctl_tcp_slow_start_after_idle),
	{0, "tcp_available_congestion_control", nullptr, TCP_CA_BUF_MAX, 0444, nullptr, nullptr,
	 proc_tcp_available_congestion_control, nullptr, nullptr, nullptr},
	{123, "tcp_allowed_congestion_control", nullptr, TCP_CA_BUF_MAX, MODE_RW, nullptr, nullptr,
	 proc_allowed_congestion_control, strategy_allowed_congestion_control, nullptr, nullptr},
	int_entry(124, "tcp_max_ssthresh", &sysctl_tcp_max_ssthresh),
	minmax_entry(0, "udp_mem", sysctl_udp_mem, sizeof(sysctl_udp_mem), &zero, nullptr),
	minmax_entry(0, "udp_rmem_min", &sysctl_udp_rmem_min, sizeof(int), &zero, nullptr),
	minmax_entry(0, "udp_wmem_min", &sysctl_udp_wmem_min, sizeof(int), &zero, nullptr),
	{},
};

// Data pointers of the initial namespace; a copy for another namespace is moved onto its own
// fields, the container TCP settings staying global.
ctl_table ipv4_net_table[] = {
	int_entry(57, "icmp_echo_ignore_all", &init_net.ipv4.sysctl_icmp_echo_ignore_all),
	int_entry(58, "icmp_echo_ignore_broadcasts", &init_net.ipv4.sysctl_icmp_echo_ignore_broadcasts),
	int_entry(64, "icmp_ignore_bogus_error_responses",
		  &init_net.ipv4.sysctl_icmp_ignore_bogus_error_responses),
	int_entry(109, "icmp_errors_use_inbound_ifaddr",
		  &init_net.ipv4.sysctl_icmp_errors_use_inbound_ifaddr),
	{89, "icmp_ratelimit", &init_net.ipv4.sysctl_icmp_ratelimit, sizeof(int), MODE_RW, nullptr, nullptr,
	 proc_dointvec_ms_jiffies, sysctl_ms_jiffies, nullptr, nullptr},
	int_entry(90, "icmp_ratemask", &init_net.ipv4.sysctl_icmp_ratemask),
	int_entry(0, "tcp_max_tw_kmem_fraction", &sysctl_tcp_max_tw_kmem_fraction),
	int_entry(0, "tcp_max_tw_buckets_ub", &sysctl_tcp_max_tw_buckets_ub),
	int_entry(0, "tcp_use_sg", &sysctl_tcp_use_sg),
	int_entry(0, "rt_cache_rebuild_count", &init_net.ipv4.sysctl_rt_cache_rebuild_count),
	{},
};

// Shared by the global table and the per-namespace ones, so their files appear together in one
// directory.
const ctl_path net_ipv4_ctl_path[] = {{"net", CTL_NET}, {"ipv4", NET_IPV4}, {}};

// Moves a data pointer of the initial namespace's record onto the same field of ns's.
void rebase(ctl_table *e, net *ns)
{
	// The test covers exactly the bytes of init_net, and the offset within it is kept: a field 200
	// bytes into init_net becomes the one 200 bytes into ns. Pointers to plain globals fall
	// outside and are left alone, so writing those entries in one namespace changes the value for
	// all of them.
	char *p = (char *)e->data;
	if (p >= (char *)&init_net && p < (char *)(&init_net + 1))
		e->data = (char *)ns + (p - (char *)&init_net);
}

int ipv4_sysctl_init_net(net *net)
{
	ctl_table *table = ipv4_net_table;
	// The initial namespace uses the static table directly, as its pointers are already right.
	// Others must have a copy, since rebasing in place would redirect the initial namespace's own
	// entries.
	if (net != &init_net) {
		table = (ctl_table *)kmemdup(ipv4_net_table, sizeof(ipv4_net_table), GFP_KERNEL);
		if (!table)
			return -ENOMEM;
		// Stops at the empty last entry, whose name is null; that entry is part of the copy
		// because sizeof covers the whole array.
		for (ctl_table *e = table; e->procname; e++)
			rebase(e, net);
	}
	// Set before registration, so the file never shows an unset value and a user's write cannot be
	// overwritten by this default.
	net->ipv4.sysctl_rt_cache_rebuild_count = 4;
	net->ipv4.ipv4_hdr = register_net_sysctl_table(net, net_ipv4_ctl_path, table);
	if (!net->ipv4.ipv4_hdr) {
		// Frees only what kmemdup returned; the static table remains in use by the initial
		// namespace.
		if (table != ipv4_net_table)
			kfree(table);
		return -ENOMEM;
	}
	return 0;
}

void ipv4_sysctl_exit_net(net *net)
{
	// Fetched while the header is still valid. The order then has to be unregister before free,
	// since until that point the entries can still be reached through the files.
	ctl_table *table = net->ipv4.ipv4_hdr->ctl_table_arg;
	unregister_net_sysctl_table(net->ipv4.ipv4_hdr);
	if (table != ipv4_net_table)
		kfree(table);
}

pernet_operations ipv4_sysctl_ops = {
	.list = {},
	.init = ipv4_sysctl_init_net,
	.exit = ipv4_sysctl_exit_net,
};

}  // namespace

int sysctl_ipv4_init(void)
{
	ctl_table_header *hdr = register_sysctl_paths(net_ipv4_ctl_path, ipv4_table);
	if (!hdr)
		return -ENOMEM;
	// Registering also runs the init handler for namespaces that already exist, the initial one
	// included. If it fails, the global table is taken down again, so initialization leaves either
	// both parts or neither.
	if (register_pernet_subsys(&ipv4_sysctl_ops)) {
		unregister_sysctl_table(hdr);
		return -ENOMEM;
	}
	return 0;
}
// Runs once during boot, along with the other initcalls of this level.
__initcall(sysctl_ipv4_init);
