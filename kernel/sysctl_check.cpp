// The consistency check every table passes at registration, and the translation tree of the
// binary numbers the numbered interface accepts.
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sock_sysctl.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>

namespace {

// Vets a table for registration and reports the faults it finds. sysctl_check_table walks the
// entries and recurses into directories; for each entry check_entry rebuilds the full path from
// the parent links, compares it with the tables already registered and looks it up in the static
// trees of numbers and names under trans_root_table. Parent links must therefore be set before the
// check runs. Failures go through set_fail, which prints one only when the next arrives, so
// check_entry ends with a flushing call. In the trees, an entry with no number, name or child ends
// a level, and one with only a child matches anything.
const trans_ctl_table trans_random_table[] = {
	{1, "poolsize", nullptr},
	{2, "entropy_avail", nullptr},
	{3, "read_wakeup_threshold", nullptr},
	{4, "write_wakeup_threshold", nullptr},
	{5, "boot_id", nullptr},
	{6, "uuid", nullptr},
	{},
};

const trans_ctl_table trans_pty_table[] = {
	{1, "max", nullptr},
	{2, "nr", nullptr},
	{},
};

// Only random and pty carry a child table, so kernel/random/uuid resolves through
// trans_random_table. The other entries are leaves, and a path that goes on below one of them
// finds no translation.
const trans_ctl_table trans_kern_table[] = {
	{KERN_OSTYPE, "ostype", nullptr},
	{KERN_OSRELEASE, "osrelease", nullptr},
	{KERN_VERSION, "version", nullptr},
	{KERN_NODENAME, "hostname", nullptr},
	{KERN_DOMAINNAME, "domainname", nullptr},
	{KERN_PANIC, "panic", nullptr},
	{KERN_REALROOTDEV, "real-root-dev", nullptr},
	{KERN_CTLALTDEL, "ctrl-alt-del", nullptr},
	{KERN_PRINTK, "printk", nullptr},
	{KERN_MODPROBE, "modprobe", nullptr},
	{KERN_ACCT, "acct", nullptr},
	{KERN_SHMMAX, "shmmax", nullptr},
	{KERN_MSGMAX, "msgmax", nullptr},
	{KERN_MSGMNB, "msgmnb", nullptr},
	{KERN_SYSRQ, "sysrq", nullptr},
	{KERN_MAX_THREADS, "threads-max", nullptr},
	{KERN_RANDOM, "random", trans_random_table},
	{KERN_PTY, "pty", trans_pty_table},
	{KERN_SHMALL, "shmall", nullptr},
	{KERN_MSGMNI, "msgmni", nullptr},
	{KERN_SEM, "sem", nullptr},
	{KERN_SHMMNI, "shmmni", nullptr},
	{KERN_OVERFLOWUID, "overflowuid", nullptr},
	{KERN_OVERFLOWGID, "overflowgid", nullptr},
	{KERN_HOTPLUG, "hotplug", nullptr},
	{KERN_CORE_USES_PID, "core_uses_pid", nullptr},
	{KERN_PIDMAX, "pid_max", nullptr},
	{KERN_CORE_PATTERN, "core_pattern", nullptr},
	{KERN_PANIC_ON_OOPS, "panic_on_oops", nullptr},
	{KERN_PRINTK_RATELIMIT, "printk_ratelimit", nullptr},
	{KERN_PRINTK_RATELIMIT_BURST, "printk_ratelimit_burst", nullptr},
	{KERN_NGROUPS_MAX, "ngroups_max", nullptr},
	{KERN_UNKNOWN_NMI_PANIC, "unknown_nmi_panic", nullptr},
	{KERN_BOOTLOADER_TYPE, "bootloader_type", nullptr},
	{KERN_RANDOMIZE, "randomize_va_space", nullptr},
	{KERN_MAX_LOCK_DEPTH, "max_lock_depth", nullptr},
	{KERN_PANIC_ON_NMI, "panic_on_unrecovered_nmi", nullptr},
	{},
};

const trans_ctl_table trans_vm_table[] = {
	{VM_OVERCOMMIT_MEMORY, "overcommit_memory", nullptr},
	{VM_PAGE_CLUSTER, "page-cluster", nullptr},
	{VM_DIRTY_BACKGROUND, "dirty_background_ratio", nullptr},
	{VM_DIRTY_RATIO, "dirty_ratio", nullptr},
	{VM_NR_PDFLUSH_THREADS, "nr_pdflush_threads", nullptr},
	{VM_OVERCOMMIT_RATIO, "overcommit_ratio", nullptr},
	{VM_SWAPPINESS, "swappiness", nullptr},
	{VM_LOWMEM_RESERVE_RATIO, "lowmem_reserve_ratio", nullptr},
	{VM_MIN_FREE_KBYTES, "min_free_kbytes", nullptr},
	{VM_MAX_MAP_COUNT, "max_map_count", nullptr},
	{VM_LAPTOP_MODE, "laptop_mode", nullptr},
	{VM_BLOCK_DUMP, "block_dump", nullptr},
	{VM_HUGETLB_GROUP, "hugetlb_shm_group", nullptr},
	{VM_VFS_CACHE_PRESSURE, "vfs_cache_pressure", nullptr},
	{VM_LEGACY_VA_LAYOUT, "legacy_va_layout", nullptr},
	{VM_DROP_PAGECACHE, "drop_caches", nullptr},
	{VM_PERCPU_PAGELIST_FRACTION, "percpu_pagelist_fraction", nullptr},
	{VM_PANIC_ON_OOM, "panic_on_oom", nullptr},
	{VM_VDSO_ENABLED, "vdso_enabled", nullptr},
	{},
};

// inotify has no child table here, so the directory itself resolves, but entries below it can be
// registered by name only, with ctl_name 0.
const trans_ctl_table trans_fs_table[] = {
	{FS_NRINODE, "inode-nr", nullptr},
	{FS_STATINODE, "inode-state", nullptr},
	{FS_MAXFILE, "file-max", nullptr},
	{FS_DENTRY, "dentry-state", nullptr},
	{FS_OVERFLOWUID, "overflowuid", nullptr},
	{FS_OVERFLOWGID, "overflowgid", nullptr},
	{FS_LEASES, "leases-enable", nullptr},
	{FS_DIR_NOTIFY, "dir-notify-enable", nullptr},
	{FS_LEASE_TIME, "lease-break-time", nullptr},
	{FS_INOTIFY, "inotify", nullptr},
	{FS_SUID_DUMPABLE, "suid_dumpable", nullptr},
	{},
};

// Stands for a directory whose contents have no translation: the directory resolves, while an
// entry below it finds no match and so passes only with ctl_name 0.
const trans_ctl_table trans_empty_table[] = {
	{},
};

// The numbers have gaps, such as 5 and 7. An entry registered with a number from a gap is refused:
// either it finds no match at all, or it matches by name and then fails on the number.
const trans_ctl_table trans_net_core_table[] = {
	{1, "wmem_max", nullptr},
	{2, "rmem_max", nullptr},
	{3, "wmem_default", nullptr},
	{4, "rmem_default", nullptr},
	{6, "netdev_max_backlog", nullptr},
	{8, "message_cost", nullptr},
	{9, "message_burst", nullptr},
	{10, "optmem_max", nullptr},
	{17, "dev_weight", nullptr},
	{18, "somaxconn", nullptr},
	{19, "netdev_budget", nullptr},
	{20, "xfrm_aevent_etime", nullptr},
	{21, "xfrm_aevent_rseqth", nullptr},
	{22, "warnings", nullptr},
	{},
};

// The settings of one net.ipv4.conf directory ("all", "default" or a device's).
const trans_ctl_table trans_net_ipv4_conf_vars_table[] = {
	{1, "forwarding", nullptr},
	{2, "mc_forwarding", nullptr},
	{3, "proxy_arp", nullptr},
	{4, "accept_redirects", nullptr},
	{5, "secure_redirects", nullptr},
	{6, "send_redirects", nullptr},
	{7, "shared_media", nullptr},
	{8, "rp_filter", nullptr},
	{9, "accept_source_route", nullptr},
	{10, "bootp_relay", nullptr},
	{11, "log_martians", nullptr},
	{12, "tag", nullptr},
	{13, "arp_filter", nullptr},
	{14, "medium_id", nullptr},
	{15, "disable_xfrm", nullptr},
	{16, "disable_policy", nullptr},
	{17, "force_igmp_version", nullptr},
	{18, "arp_announce", nullptr},
	{19, "arp_ignore", nullptr},
	{20, "promote_secondaries", nullptr},
	{21, "arp_accept", nullptr},
	{22, "arp_notify", nullptr},
	{24, "src_valid_mark", nullptr},
	{},
};

// Any directory name and number: "all" is -2, "default" -3, a device its index.
const trans_ctl_table trans_net_ipv4_conf_table[] = {
	{0, nullptr, trans_net_ipv4_conf_vars_table},
	{},
};

// A neighbour table's parameters, per device and "default" (-3).
const trans_ctl_table trans_net_neigh_vars_table[] = {
	{1, "mcast_solicit", nullptr},
	{2, "ucast_solicit", nullptr},
	{3, "app_solicit", nullptr},
	{5, "base_reachable_time", nullptr},
	{6, "delay_first_probe_time", nullptr},
	{7, "gc_stale_time", nullptr},
	{8, "unres_qlen", nullptr},
	{9, "proxy_qlen", nullptr},
	{13, "gc_interval", nullptr},
	{14, "gc_thresh1", nullptr},
	{15, "gc_thresh2", nullptr},
	{16, "gc_thresh3", nullptr},
	{17, "retrans_time_ms", nullptr},
	{18, "base_reachable_time_ms", nullptr},
	{},
};

// The single entry has neither number nor name and so accepts any directory, which lets
// net/ipv4/neigh/eth0 resolve. The ipv4 and ipv6 trees both point at this table, so a change here
// affects both.
const trans_ctl_table trans_net_neigh_table[] = {
	{0, nullptr, trans_net_neigh_vars_table},
	{},
};

// The route cache's tunables and each namespace's "flush".
const trans_ctl_table trans_net_ipv4_route_table[] = {
	{1, "flush", nullptr},
	{4, "gc_thresh", nullptr},
	{5, "max_size", nullptr},
	{6, "gc_min_interval", nullptr},
	{7, "gc_timeout", nullptr},
	{8, "gc_interval", nullptr},
	{9, "redirect_load", nullptr},
	{10, "redirect_number", nullptr},
	{11, "redirect_silence", nullptr},
	{12, "error_cost", nullptr},
	{13, "error_burst", nullptr},
	{14, "gc_elasticity", nullptr},
	{15, "mtu_expires", nullptr},
	{16, "min_pmtu", nullptr},
	{17, "min_adv_mss", nullptr},
	{18, "secret_interval", nullptr},
	{19, "gc_min_interval_ms", nullptr},
	{},
};

// Two entries share number 18: route as a leaf, then route as a directory. binary_lookup takes the
// first when the path ends at route and the second when it goes on below.
const trans_ctl_table trans_net_ipv4_table[] = {
	{8, "ip_forward", nullptr},
	{9, "ip_dynaddr", nullptr},
	{16, "conf", trans_net_ipv4_conf_table},
	{17, "neigh", trans_net_neigh_table},
	{18, "route", nullptr},
	{18, "route", trans_net_ipv4_route_table},
	{33, "tcp_timestamps", nullptr},
	{34, "tcp_window_scaling", nullptr},
	{35, "tcp_sack", nullptr},
	{36, "tcp_retrans_collapse", nullptr},
	{37, "ip_default_ttl", nullptr},
	{39, "ip_no_pmtu_disc", nullptr},
	{40, "tcp_syn_retries", nullptr},
	{45, "tcp_keepalive_time", nullptr},
	{46, "tcp_keepalive_probes", nullptr},
	{47, "tcp_retries1", nullptr},
	{48, "tcp_retries2", nullptr},
	{49, "tcp_fin_timeout", nullptr},
	{51, "tcp_syncookies", nullptr},
	{52, "tcp_stdurg", nullptr},
	{53, "tcp_rfc1337", nullptr},
	{55, "tcp_max_syn_backlog", nullptr},
	{56, "ip_local_port_range", nullptr},
	{57, "icmp_echo_ignore_all", nullptr},
	{58, "icmp_echo_ignore_broadcasts", nullptr},
	{64, "icmp_ignore_bogus_error_responses", nullptr},
	{65, "igmp_max_memberships", nullptr},
	{66, "tcp_tw_recycle", nullptr},
	{68, "tcp_keepalive_intvl", nullptr},
	{69, "inet_peer_threshold", nullptr},
	{70, "inet_peer_minttl", nullptr},
	{71, "inet_peer_maxttl", nullptr},
	{72, "inet_peer_gc_mintime", nullptr},
	{73, "inet_peer_gc_maxtime", nullptr},
	{74, "tcp_orphan_retries", nullptr},
	{75, "tcp_abort_on_overflow", nullptr},
	{76, "tcp_synack_retries", nullptr},
	{77, "tcp_max_orphans", nullptr},
	{78, "tcp_max_tw_buckets", nullptr},
	{79, "tcp_fack", nullptr},
	{80, "tcp_reordering", nullptr},
	{81, "tcp_ecn", nullptr},
	{82, "tcp_dsack", nullptr},
	{83, "tcp_mem", nullptr},
	{84, "tcp_wmem", nullptr},
	{85, "tcp_rmem", nullptr},
	{86, "tcp_app_win", nullptr},
	{87, "tcp_adv_win_scale", nullptr},
	{88, "ip_nonlocal_bind", nullptr},
	{89, "icmp_ratelimit", nullptr},
	{90, "icmp_ratemask", nullptr},
	{91, "tcp_tw_reuse", nullptr},
	{92, "tcp_frto", nullptr},
	{93, "tcp_low_latency", nullptr},
	{96, "igmp_max_msf", nullptr},
	{97, "tcp_no_metrics_save", nullptr},
	{106, "tcp_moderate_rcvbuf", nullptr},
	{107, "tcp_tso_win_divisor", nullptr},
	{109, "icmp_errors_use_inbound_ifaddr", nullptr},
	{110, "tcp_congestion_control", nullptr},
	{111, "tcp_abc", nullptr},
	{113, "tcp_mtu_probing", nullptr},
	{114, "tcp_base_mss", nullptr},
	{115, "tcp_workaround_signed_windows", nullptr},
	{116, "tcp_dma_copybreak", nullptr},
	{117, "tcp_slow_start_after_idle", nullptr},
	{123, "tcp_allowed_congestion_control", nullptr},
	{124, "tcp_max_ssthresh", nullptr},
	{125, "tcp_frto_response", nullptr},
	{},
};

// net.ipv6.conf: "all" (-2), "default" (-3) and each device by its index; the settings
// without a binary number are checked by name alone.
const trans_ctl_table trans_net_ipv6_conf_var_table[] = {
	{1, "forwarding", nullptr},
	{2, "hop_limit", nullptr},
	{3, "mtu", nullptr},
	{4, "accept_ra", nullptr},
	{5, "accept_redirects", nullptr},
	{6, "autoconf", nullptr},
	{7, "dad_transmits", nullptr},
	{8, "router_solicitations", nullptr},
	{9, "router_solicitation_interval", nullptr},
	{10, "router_solicitation_delay", nullptr},
	{11, "use_tempaddr", nullptr},
	{12, "temp_valid_lft", nullptr},
	{13, "temp_prefered_lft", nullptr},
	{14, "regen_max_retry", nullptr},
	{15, "max_desync_factor", nullptr},
	{16, "max_addresses", nullptr},
	{17, "force_mld_version", nullptr},
	{18, "accept_ra_defrtr", nullptr},
	{19, "accept_ra_pinfo", nullptr},
	{20, "accept_ra_rtr_pref", nullptr},
	{21, "router_probe_interval", nullptr},
	{22, "accept_ra_rt_info_max_plen", nullptr},
	{23, "proxy_ndp", nullptr},
	{25, "accept_source_route", nullptr},
	{},
};

// A wildcard level like the ipv4 one: net/ipv6/conf/eth0/mtu passes through it and ends at entry 3
// of the settings.
const trans_ctl_table trans_net_ipv6_conf_table[] = {
	{0, nullptr, trans_net_ipv6_conf_var_table},
	{},
};

const trans_ctl_table trans_net_ipv6_icmp_table[] = {
	{1, "ratelimit", nullptr},
	{},
};

// route is only a leaf here, unlike in the ipv4 tree, so an entry below net/ipv6/route has no
// translation and must be registered without a number.
const trans_ctl_table trans_net_ipv6_table[] = {
	{16, "conf", trans_net_ipv6_conf_table},
	{17, "neigh", trans_net_neigh_table},
	{18, "route", nullptr},
	{19, "icmp", trans_net_ipv6_icmp_table},
	{20, "bindv6only", nullptr},
	{21, "ip6frag_high_thresh", nullptr},
	{22, "ip6frag_low_thresh", nullptr},
	{23, "ip6frag_time", nullptr},
	{24, "ip6frag_secret_interval", nullptr},
	{25, "mld_max_msf", nullptr},
	{},
};

const trans_ctl_table trans_net_tr_table[] = {
	{1, "rif_timeout", nullptr},
	{},
};

// A directory under net that is not listed here can still be registered, but only without a
// number, and the same holds for what lies below it.
const trans_ctl_table trans_net_table[] = {
	{NET_CORE, "core", trans_net_core_table},
	{NET_IPV4, "ipv4", trans_net_ipv4_table},
	{12, "ipv6", trans_net_ipv6_table},
	{14, "token-ring", trans_net_tr_table},
	{},
};

// The most levels a path may have. It sizes the chain arrays on the stack, so path_of must refuse
// a longer path before it writes anything.
constexpr int MAX_DEPTH = 16;

// These strategies work on table->data, directly or through the default copy that follows them, so
// check_entry demands data and maxlen of a leaf that uses one. A new strategy of this kind is held
// to that rule only if it is added here.
bool is_generic_strategy(ctl_handler *s)
{
	return s == sysctl_data || s == sysctl_string || s == sysctl_intvec || s == sysctl_jiffies ||
	       s == sysctl_ms_jiffies;
}

// The counterpart for the name-based side. One generic function of either kind is enough to
// require data and maxlen, so an entry with its own handler but a generic strategy is checked too.
bool is_generic_handler(proc_handler *h)
{
	return h == proc_dostring || h == proc_dointvec || h == proc_dointvec_minmax ||
	       h == proc_dointvec_jiffies || h == proc_dointvec_userhz_jiffies ||
	       h == proc_dointvec_ms_jiffies || h == proc_doulongvec_minmax ||
	       h == proc_doulongvec_ms_jiffies_minmax;
}

// The entries from the top down to table; the count, or -1 when the chain is too deep.
int path_of(ctl_table *table, ctl_table **out)
{
	// The parent links lead upwards, so the first walk counts and the second fills from the back.
	// For kernel/random/uuid the depth is 3: uuid goes to out[2], random to out[1] and kernel to
	// out[0].
	int depth = 0;
	for (ctl_table *t = table; t; t = t->parent)
		if (++depth > MAX_DEPTH)
			return -1;
	int i = depth;
	for (ctl_table *t = table; t; t = t->parent)
		out[--i] = t;
	return depth;
}

// Writes the names, a space and, if the entry itself has a number, the numbers: a top-level pm
// gives "/pm .9899". scnprintf returns what it really stored, so n stays below size and a long
// path is cut short instead of running past the buffer.
void format_path(ctl_table *table, char *buf, size_t size)
{
	ctl_table *chain[MAX_DEPTH];
	int depth = path_of(table, chain);
	size_t n = 0;
	if (depth < 0) {
		// path_of has not filled chain in this case, so the function must return before reading
		// it.
		scnprintf(buf, size, "(too deep)");
		return;
	}
	for (int i = 0; i < depth; i++)
		n += (size_t)scnprintf(buf + n, size - n, "/%s", chain[i]->procname ? chain[i]->procname : "");
	n += (size_t)scnprintf(buf + n, size - n, " ");
	if (table->ctl_name)
		for (int i = 0; i < depth; i++)
			n += (size_t)scnprintf(buf + n, size - n, ".%d", chain[i]->ctl_name);
}

// Keeps str and prints the failure held before it. With two failures, the first call only stores
// the first message, the second prints it and stores its own, and the closing call with null
// prints that one. The caller's pointer must start as null; once it is set, it also tells
// check_entry that something failed.
void set_fail(const char **fail, ctl_table *table, const char *str)
{
	if (*fail) {
		char buf[256];
		format_path(table, buf, sizeof(buf));
		printk(KERN_ERR "sysctl table check failed: %s %s\n", buf, *fail);
		dump_stack();
	}
	*fail = str;
}

// The entry at the same path in a registered table other than this one.
ctl_table *find_registered(nsproxy *ns, ctl_table *table)
{
	ctl_table *chain[MAX_DEPTH];
	int depth = path_of(table, chain);
	if (depth <= 0)
		return nullptr;
	// The strcmp below needs a name at every level. A missing name is reported by check_entry
	// itself, so giving up here hides nothing.
	for (int i = 0; i < depth; i++)
		if (!chain[i]->procname)
			return nullptr;
	ctl_table *found = nullptr;
	for (ctl_table_header *head = __sysctl_head_next(ns, nullptr); head;
	     head = __sysctl_head_next(ns, head)) {
		ctl_table *t = head->ctl_table;
		ctl_table *hit = nullptr;
		for (int i = 0; i < depth && t; i++) {
			// Cleared at each level; otherwise a match for the parent would be left standing when
			// its child is not found, and would pass for the whole path.
			hit = nullptr;
			for (ctl_table *e = t; e->ctl_name || e->procname; e++) {
				if (e->procname && strcmp(e->procname, chain[i]->procname) == 0) {
					hit = e;
					break;
				}
			}
			// A leaf before the last component ends the search in this table, since nothing can
			// lie below it. At the last component either kind is accepted, and the callers tell
			// them apart by child.
			if (!hit || (i + 1 < depth && !hit->child)) {
				hit = nullptr;
				break;
			}
			t = hit->child;
		}
		// The walk may come across the very entry being checked, which must not count as its own
		// duplicate; the search then goes on with the next table.
		if (hit && hit != table) {
			found = hit;
			// As in do_sysctl, breaking out of the walk leaves the current header to be finished
			// by hand.
			sysctl_head_finish(head);
			break;
		}
	}
	return found;
}

// The translation entry for table's path, matched by name or number at each level.
const trans_ctl_table *binary_lookup(ctl_table *table)
{
	ctl_table *chain[MAX_DEPTH];
	int depth = path_of(table, chain);
	if (depth <= 0)
		return nullptr;
	const trans_ctl_table *level = trans_root_table;
	const trans_ctl_table *ref = nullptr;
	for (int i = 0; i < depth; i++) {
		if (!level)
			return nullptr;
		ref = nullptr;
		for (const trans_ctl_table *t = level; t->ctl_name || t->procname || t->child; t++) {
			bool wildcard = !t->ctl_name && !t->procname;
			bool by_name = t->procname && chain[i]->procname &&
				       strcmp(t->procname, chain[i]->procname) == 0;
			// Name or number alone is enough, and the first match in table order wins. An entry
			// called foo with the number KERN_OSTYPE thus still finds ostype, which lets
			// check_binary_path report the wrong name instead of an unknown path.
			bool by_number = t->ctl_name && t->ctl_name == chain[i]->ctl_name;
			if (!wildcard && !by_name && !by_number)
				continue;
			// A match without children cannot carry a longer path, so the scan goes on instead of
			// failing. net/ipv4/route/flush needs this to get past the leaf route to the one that
			// leads to flush.
			if (i + 1 < depth && !t->child)
				continue;
			ref = t;
			break;
		}
		if (!ref)
			return nullptr;
		level = ref->child;
	}
	return ref;
}

// A missing translation is a fault only for an entry with a number. When there is one, name and
// number must both agree with it, but a field that either side lacks is not compared, so a device
// directory passes the wildcard whatever it is called. Only the last component is compared,
// because each parent gets its own check_entry call.
void check_binary_path(ctl_table *table, const char **fail)
{
	const trans_ctl_table *ref = binary_lookup(table);
	if (table->ctl_name && !ref) {
		set_fail(fail, table, "Unknown sysctl binary path");
		return;
	}
	if (!ref)
		return;
	if (table->procname && ref->procname && strcmp(table->procname, ref->procname) != 0)
		set_fail(fail, table, "procname does not match binary path procname");
	if (table->ctl_name && ref->ctl_name && table->ctl_name != ref->ctl_name)
		set_fail(fail, table, "ctl_name does not match binary path ctl_name");
}

// The checks of one entry, out of line: the walk below recurses once per directory level, and
// with these checks' buffers in every level's frame a device's tables registered in a new
// namespace left too little stack for an interrupt's work on top.
noinline int check_entry(nsproxy *ns, ctl_table *table)
{
	const char *fail = nullptr;

	// Gives plain integer entries a default strategy, which changes the caller's table. This has
	// to come before the checks, or such an entry would fail below with a missing strategy.
	if (table->ctl_name && table->procname && table->proc_handler == proc_dointvec &&
	    !table->strategy)
		table->strategy = sysctl_data;

	// A path must be whole in each form it uses. A numbered entry under a parent without a number
	// could never be reached by the numbered call, because parse_table passes over unnumbered
	// entries.
	if (table->parent) {
		if (table->procname && !table->parent->procname)
			set_fail(&fail, table, "Parent without procname");
		if (table->ctl_name && !table->parent->ctl_name)
			set_fail(&fail, table, "Parent without ctl_name");
	}
	if (!table->procname)
		set_fail(&fail, table, "No procname");
	// parse_table only descends through an entry with a child and never runs its strategy or
	// copies its data, so leaf fields set on a directory count as mistakes.
	if (table->child) {
		if (table->data)
			set_fail(&fail, table, "Directory with data?");
		if (table->maxlen)
			set_fail(&fail, table, "Directory with maxlen?");
		// Passes only if no bit outside read and execute is set: 0555 does, while 0755 & 0555
		// gives 0555, which differs from 0755.
		if ((table->mode & 0555) != table->mode)
			set_fail(&fail, table, "Writable sysctl directory");
		if (table->proc_handler)
			set_fail(&fail, table, "Directory with proc_handler");
		if (table->strategy)
			set_fail(&fail, table, "Directory with strategy");
		if (table->extra1)
			set_fail(&fail, table, "Directory with extra1");
		if (table->extra2)
			set_fail(&fail, table, "Directory with extra2");
		if (table->procname) {
			ctl_table *ref = find_registered(ns, table);
			// A directory already registered at this path is no fault in itself, since separate
			// tables may each add entries to it. Both must give it the same number, though, or the
			// numbered path would depend on which table is searched.
			if (ref && ref->child &&
			    (ref->ctl_name != table->ctl_name ||
			     strcmp(ref->procname, table->procname) != 0)) {
				char a[256], b[256];
				format_path(table, a, sizeof(a));
				format_path(ref, b, sizeof(b));
				printk(KERN_ERR "%s: failed: %s ref: %s\n", "sysctl_check_dir", a, b);
				set_fail(&fail, table, "Inconsistent directory names");
			}
		}
	} else {
		if (is_generic_strategy(table->strategy) || is_generic_handler(table->proc_handler)) {
			if (!table->data)
				set_fail(&fail, table, "No data");
			if (!table->maxlen)
				set_fail(&fail, table, "No maxlen");
		}
		// maxlen counts bytes. With 8-byte longs, an entry of 8 bytes holds one value and may go
		// without bounds, while one of 16 holds two and needs both extra1 and extra2.
		if ((table->proc_handler == proc_doulongvec_minmax ||
		     table->proc_handler == proc_doulongvec_ms_jiffies_minmax) &&
		    table->maxlen > (int)sizeof(unsigned long)) {
			if (!table->extra1)
				set_fail(&fail, table, "No min");
			if (!table->extra2)
				set_fail(&fail, table, "No max");
		}
		if (table->ctl_name && !table->strategy)
			set_fail(&fail, table, "Missing strategy");
		if (table->procname && !table->proc_handler)
			set_fail(&fail, table, "No proc_handler");
		if (table->procname) {
			ctl_table *ref = find_registered(ns, table);
			// Leaves, unlike directories, cannot be shared: a second one at the same path is
			// refused.
			if (ref && !ref->child)
				set_fail(&fail, table, "Sysctl already exists");
		}
	}
	check_binary_path(table, &fail);
	// The limit is octal, 512 in decimal, so it also catches a mode written without its leading
	// zero: decimal 644 is octal 1204 and fails.
	if (table->mode >= 01000)
		set_fail(&fail, table, "bogus .mode");
	if (!fail)
		return 0;
	// Prints the last failure, which set_fail still holds. The call also resets fail to null, so
	// the test for success has to come before it.
	set_fail(&fail, table, nullptr);
	return -EINVAL;
}

}  // namespace

extern "C" {

// The level where binary_lookup starts. abi has no child table while debug, dev and others have an
// empty one; the outcome is the same, as neither gives a match one level down, and entries there
// must do without numbers.
const trans_ctl_table trans_root_table[] = {
	{CTL_KERN, "kernel", trans_kern_table},
	{CTL_VM, "vm", trans_vm_table},
	{CTL_NET, "net", trans_net_table},
	{CTL_FS, "fs", trans_fs_table},
	{CTL_DEBUG, "debug", trans_empty_table},
	{CTL_DEV, "dev", trans_empty_table},
	{CTL_BUS, "bus", trans_empty_table},
	{CTL_ABI, "abi", nullptr},
	{254, "arlan", trans_empty_table},
	{5677, "s390dbf", trans_empty_table},
	{7249, "sunrpc", trans_empty_table},
	{9899, "pm", trans_empty_table},
	{9898, "frv", trans_empty_table},
	{},
};

// Goes on after a failure, so one attempt reports the faults of the whole tree. check_entry
// returns 0 or -EINVAL, and OR-ing those values can only give 0 or -EINVAL again, which keeps the
// result a valid error code. The table must end with an entry that has neither number nor name, as
// must every child table.
int sysctl_check_table(nsproxy *ns, ctl_table *table)
{
	int error = 0;
	for (; table->ctl_name || table->procname; table++) {
		error |= check_entry(ns, table);
		if (table->child)
			error |= sysctl_check_table(ns, table->child);
	}
	return error;
}

}
