// IPv6 packet counters: one pair per namespace, and one per device with IPv6 state; every
// event is counted in both.
#include <quorv/errno.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_dev.h>
#include <quorv/net_namespace.h>
#include <quorv/percpu.h>
#include <quorv/snmp.h>

namespace {

int ipv6_mib_init_net(net *net) { return snmp_mib_init((void **)net->mib.ipv6_statistics, sizeof(ipstats_mib)); }

void ipv6_mib_exit_net(net *net) { snmp_mib_free((void **)net->mib.ipv6_statistics); }

pernet_operations ipv6_mib_ops = {
	.list = {},
	.init = ipv6_mib_init_net,
	.exit = ipv6_mib_exit_net,
};

}  // namespace

extern "C" {

int init_ipv6_mibs(void) { return register_pernet_subsys(&ipv6_mib_ops); }

void ipv6_stats_add(net *net, void *idev, int field, unsigned long v)
{
	auto *dev6 = (inet6_dev *)idev;
	if (dev6 && dev6->ipv6[0])
		SNMP_ADD_STATS(dev6->ipv6, field, v);
	if (net && net->mib.ipv6_statistics[0])
		SNMP_ADD_STATS(net->mib.ipv6_statistics, field, v);
}

}  // extern "C"
