// The net.ipv6 sysctl directory: the routing settings, the ICMPv6 rate limit and bindv6only
// per namespace, and the host-wide limit of sources per multicast filter.
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/net_namespace.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/ve.h>

namespace {

// Builds net/ipv6 in two parts. The host-wide part is one static table, registered once, whose
// handler lets only the host environment write. The per-namespace part is a copy of a template,
// made by the pernet init hook, with child tables and the data pointer filled in for that
// namespace. Registering the static table comes first and is undone if the pernet step fails. A
// separate empty table registers the bare directory on its own, independently of both.
constexpr int NET_IPV6_BINDV6ONLY = 20, NET_IPV6_ICMP = 19, NET_IPV6_ROUTE = 18, NET_IPV6_MLD_MAX_MSF = 25;

const ctl_path net_ipv6_path[] = {{"net", CTL_NET}, {"ipv6", NET_IPV6}, {}};

// Containers read the host's limit but never change it.
int mld_max_msf_handler(ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !ve_is_super(get_exec_env()))
		return -EPERM;
	return proc_dointvec(ctl, write, buffer, lenp, ppos);
}

ctl_table ipv6_static_skeleton[] = {
	{NET_IPV6_MLD_MAX_MSF, "mld_max_msf", &sysctl_mld_max_msf, sizeof(int), 0644, nullptr, nullptr,
	 mld_max_msf_handler, sysctl_intvec, nullptr, nullptr},
	{},
};

// The per-namespace entries: the route and ICMPv6 directories and bindv6only.
const ctl_table ipv6_table_template[] = {
	{NET_IPV6_ROUTE, "route", nullptr, 0, 0555, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
	{NET_IPV6_ICMP, "icmp", nullptr, 0, 0555, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
	{NET_IPV6_BINDV6ONLY, "bindv6only", nullptr, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr,
	 nullptr, nullptr},
	{},
};

ctl_table_header *static_hdr;
ctl_table_header *skeleton_hdr;
ctl_table ipv6_empty[] = {{}};

// Slots 0 and 1 must stay the two directories of the template. A child that failed to allocate is
// null, which kfree() accepts.
void free_tables(ctl_table *top)
{
	kfree(top[0].child);
	kfree(top[1].child);
	kfree(top);
}

int ipv6_sysctl_net_init(net *net)
{
	auto *top = (ctl_table *)kmemdup(ipv6_table_template, sizeof(ipv6_table_template), GFP_KERNEL);
	if (!top)
		return -ENOMEM;
	top[0].child = ipv6_route_sysctl_init(net);
	top[1].child = ipv6_icmp_sysctl_init(net);
	top[2].data = &net->ipv6.bindv6only;
	if (top[0].child && top[1].child)
		net->ipv6.sysctl_hdr = register_net_sysctl_table(net, net_ipv6_path, top);
	// One test covers a failed child table and a failed registration, since the header stays null
	// in both cases.
	if (!net->ipv6.sysctl_hdr) {
		free_tables(top);
		return -ENOMEM;
	}
	return 0;
}

void ipv6_sysctl_net_exit(net *net)
{
	// The header is gone after unregistering, so the table it points to is fetched first and freed
	// last, when no reader can reach it.
	ctl_table *top = net->ipv6.sysctl_hdr->ctl_table_arg;
	unregister_net_sysctl_table(net->ipv6.sysctl_hdr);
	net->ipv6.sysctl_hdr = nullptr;
	free_tables(top);
}

pernet_operations ipv6_sysctl_net_ops = {
	.list = {},
	.init = ipv6_sysctl_net_init,
	.exit = ipv6_sysctl_net_exit,
};

}  // namespace

extern "C" {

int ipv6_sysctl_register(void)
{
	static_hdr = register_sysctl_paths(net_ipv6_path, ipv6_static_skeleton);
	if (!static_hdr)
		return -ENOMEM;
	int err = register_pernet_subsys(&ipv6_sysctl_net_ops);
	if (err) {
		unregister_sysctl_table(static_hdr);
		static_hdr = nullptr;
	}
	return err;
}

int ipv6_static_sysctl_register(void)
{
	// The table holds only its terminator, so just the path itself is created.
	skeleton_hdr = register_sysctl_paths(net_ipv6_path, ipv6_empty);
	return skeleton_hdr ? 0 : -ENOMEM;
}

void ipv6_static_sysctl_unregister(void)
{
	if (skeleton_hdr)
		unregister_sysctl_table(skeleton_hdr);
	skeleton_hdr = nullptr;
}

void ipv6_sysctl_unregister(void)
{
	unregister_pernet_subsys(&ipv6_sysctl_net_ops);
	if (static_hdr)
		unregister_sysctl_table(static_hdr);
	static_hdr = nullptr;
}

}  // extern "C"
