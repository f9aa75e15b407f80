// The net.ipv6 sysctl directory: bindv6only and the ICMPv6 rate limit per namespace, and the
// host-wide limit of sources per multicast filter.
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/net_namespace.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/ve.h>

namespace {

constexpr int NET_IPV6_BINDV6ONLY = 20, NET_IPV6_ICMP = 19, NET_IPV6_ICMP_RATELIMIT = 1, NET_IPV6_MLD_MAX_MSF = 25;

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

const ctl_table icmp_template[] = {
	{NET_IPV6_ICMP_RATELIMIT, "ratelimit", nullptr, sizeof(int), 0644, nullptr, nullptr, proc_dointvec_ms_jiffies,
	 sysctl_ms_jiffies, nullptr, nullptr},
	{},
};

struct ipv6_net_tables {
	ctl_table top[3];
	ctl_table icmp[2];
};

ctl_table_header *static_hdr;
ctl_table_header *skeleton_hdr;
ctl_table ipv6_empty[] = {{}};

int ipv6_sysctl_net_init(net *net)
{
	auto *t = (ipv6_net_tables *)kzalloc(sizeof(ipv6_net_tables), GFP_KERNEL);
	if (!t)
		return -ENOMEM;
	memcpy(t->icmp, icmp_template, sizeof(icmp_template));
	t->icmp[0].data = &net->ipv6.icmpv6_time;
	t->top[0] = {NET_IPV6_ICMP, "icmp", nullptr, 0, 0555, t->icmp, nullptr, nullptr, nullptr, nullptr, nullptr};
	t->top[1] = {NET_IPV6_BINDV6ONLY, "bindv6only", &net->ipv6.bindv6only, sizeof(int), 0644, nullptr, nullptr,
		     proc_dointvec, nullptr, nullptr, nullptr};
	net->ipv6.sysctl_hdr = register_net_sysctl_table(net, net_ipv6_path, t->top);
	if (!net->ipv6.sysctl_hdr) {
		kfree(t);
		return -ENOMEM;
	}
	return 0;
}

void ipv6_sysctl_net_exit(net *net)
{
	ctl_table *top = net->ipv6.sysctl_hdr->ctl_table_arg;
	unregister_net_sysctl_table(net->ipv6.sysctl_hdr);
	net->ipv6.sysctl_hdr = nullptr;
	kfree(container_of(top, ipv6_net_tables, top[0]));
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
