// The net.core tunables: global ones in the read-only tree, and somaxconn per namespace.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/ratelimit.h>
#include <quorv/slab.h>
#include <quorv/sock_sysctl.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>

namespace {
// Puts the stack-wide settings in one shared table and gives each network namespace a table of its
// own for the accept backlog limit. The init function registers the shared table once, then hooks
// the per-namespace pair, which sets the default, registers the table on entry and undoes that on
// exit. The header kept in the namespace links the two: exit finds the table to free through it.
ctl_table net_core_table[] = {
	{1, "wmem_max", &sysctl_wmem_max, sizeof(int), 0644, nullptr, nullptr, proc_dointvec,
	 sysctl_intvec, nullptr, nullptr},
	{2, "rmem_max", &sysctl_rmem_max, sizeof(int), 0644, nullptr, nullptr, proc_dointvec,
	 sysctl_intvec, nullptr, nullptr},
	{3, "wmem_default", &sysctl_wmem_default, sizeof(int), 0644, nullptr, nullptr, proc_dointvec,
	 sysctl_intvec, nullptr, nullptr},
	{4, "rmem_default", &sysctl_rmem_default, sizeof(int), 0644, nullptr, nullptr, proc_dointvec,
	 sysctl_intvec, nullptr, nullptr},
	{17, "dev_weight", &weight_p, sizeof(int), 0644, nullptr, nullptr, proc_dointvec,
	 sysctl_intvec, nullptr, nullptr},
	{6, "netdev_max_backlog", &netdev_max_backlog, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec, sysctl_intvec, nullptr, nullptr},
	{8, "message_cost", &net_ratelimit_state.interval, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec_jiffies, sysctl_jiffies, nullptr, nullptr},
	{9, "message_burst", &net_ratelimit_state.burst, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec, sysctl_intvec, nullptr, nullptr},
	{10, "optmem_max", &sysctl_optmem_max, sizeof(int), 0644, nullptr, nullptr, proc_dointvec,
	 sysctl_intvec, nullptr, nullptr},
	{19, "netdev_budget", &netdev_budget, sizeof(int), 0644, nullptr, nullptr, proc_dointvec,
	 sysctl_intvec, nullptr, nullptr},
	{22, "warnings", &net_msg_warn, sizeof(int), 0644, nullptr, nullptr, proc_dointvec,
	 sysctl_intvec, nullptr, nullptr},
	{},
};

// Doubles as the live table of init_net and as the template copied for other namespaces.
ctl_table netns_core_table[] = {
	{18, "somaxconn", &init_net.core.sysctl_somaxconn, sizeof(int), 0644, nullptr, nullptr,
	 proc_dointvec, sysctl_intvec, nullptr, nullptr},
	{},
};

const ctl_path net_core_path[] = {{"net", CTL_NET}, {"core", NET_CORE}, {}};

int sysctl_core_net_init(net *ns)
{
	ns->core.sysctl_somaxconn = 128;
	ctl_table *tbl = netns_core_table;
	if (ns != &init_net) {
		// The copy is needed because data differs per namespace; writing it into the shared table
		// would redirect init_net's entry.
		tbl = (ctl_table *)kmemdup(netns_core_table, sizeof(netns_core_table), GFP_KERNEL);
		if (!tbl)
			return -ENOMEM;
		tbl[0].data = &ns->core.sysctl_somaxconn;
	}
	ns->core.sysctl_hdr = register_net_sysctl_table(ns, net_core_path, tbl);
	if (!ns->core.sysctl_hdr) {
		// Only a kmemdup copy may be freed; init_net's table is static.
		if (tbl != netns_core_table)
			kfree(tbl);
		return -ENOMEM;
	}
	return 0;
}

void sysctl_core_net_exit(net *ns)
{
	// The table pointer is fetched first, as the header is not to be used once unregistered.
	ctl_table *tbl = ns->core.sysctl_hdr->ctl_table_arg;
	unregister_net_sysctl_table(ns->core.sysctl_hdr);
	// Stops before kfree is given the static table, which only init_net uses.
	BUG_ON(tbl == netns_core_table);
	kfree(tbl);
}

pernet_operations sysctl_core_ops = {
	.list = {},
	.init = sysctl_core_net_init,
	.exit = sysctl_core_net_exit,
};

// A single zeroed entry is just the terminator, so registering it adds the path without any file.
ctl_table empty[1];

int sysctl_core_init(void)
{
	register_sysctl_paths(net_core_path, empty);
	register_net_sysctl_rotable(net_core_path, net_core_table);
	return register_pernet_subsys(&sysctl_core_ops);
}
fs_initcall(sysctl_core_init);
}
