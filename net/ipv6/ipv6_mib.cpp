// IPv6 packet counters: one pair per namespace, and one per device with IPv6 state; every
// event is counted in both.
#include <quorv/errno.h>
#include <quorv/icmpv6.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_dev.h>
#include <quorv/net_namespace.h>
#include <quorv/percpu.h>
#include <quorv/snmp.h>

namespace {

// Allocates five sets of counters for each namespace and frees them when it goes away, through the
// pernet hooks that init_ipv6_mibs registers. The counting functions add to the device's set and
// then to the namespace's, and each half is skipped on its own if its owner or its storage is
// absent.
int ipv6_mib_init_net(net *net)
{
	if (snmp_mib_init((void **)net->mib.udp_stats_in6, sizeof(udp_mib)))
		return -ENOMEM;
	if (snmp_mib_init((void **)net->mib.udplite_stats_in6, sizeof(udp_mib)))
		goto err_udp;
	if (snmp_mib_init((void **)net->mib.ipv6_statistics, sizeof(ipstats_mib)))
		goto err_udplite;
	if (snmp_mib_init((void **)net->mib.icmpv6_statistics, sizeof(icmpv6_mib)))
		goto err_ip;
	if (snmp_mib_init((void **)net->mib.icmpv6msg_statistics, sizeof(icmpv6msg_mib)))
		goto err_icmp;
	return 0;
// The labels fall through in reverse order of allocation, so a failure frees exactly what came
// before it: if the ICMPv6 set fails, err_ip frees the IPv6, UDP-Lite and UDP sets.
err_icmp:
	snmp_mib_free((void **)net->mib.icmpv6_statistics);
err_ip:
	snmp_mib_free((void **)net->mib.ipv6_statistics);
err_udplite:
	snmp_mib_free((void **)net->mib.udplite_stats_in6);
err_udp:
	snmp_mib_free((void **)net->mib.udp_stats_in6);
	return -ENOMEM;
}

void ipv6_mib_exit_net(net *net)
{
	snmp_mib_free((void **)net->mib.icmpv6msg_statistics);
	snmp_mib_free((void **)net->mib.icmpv6_statistics);
	snmp_mib_free((void **)net->mib.ipv6_statistics);
	snmp_mib_free((void **)net->mib.udplite_stats_in6);
	snmp_mib_free((void **)net->mib.udp_stats_in6);
}

pernet_operations ipv6_mib_ops = {
	.list = {},
	.init = ipv6_mib_init_net,
	.exit = ipv6_mib_exit_net,
};

}  // namespace

extern "C" {

// Registration also runs the init hook for namespaces that already exist, and its error is
// returned to the caller.
int init_ipv6_mibs(void) { return register_pernet_subsys(&ipv6_mib_ops); }

// Either owner may be null: with a null idev and v = 3, only the namespace's field grows by 3.
// idev must point to an inet6_dev, as the cast is unchecked.
void ipv6_stats_add(net *net, void *idev, int field, unsigned long v)
{
	auto *dev6 = (inet6_dev *)idev;
	// A null first pointer marks counters that are not allocated.
	if (dev6 && dev6->stats.ipv6[0])
		SNMP_ADD_STATS(dev6->stats.ipv6, field, v);
	if (net && net->mib.ipv6_statistics[0])
		SNMP_ADD_STATS(net->mib.ipv6_statistics, field, v);
}

void icmpv6_count(net *net, inet6_dev *idev, int field)
{
	if (idev && idev->stats.icmpv6[0])
		SNMP_INC_STATS(idev->stats.icmpv6, field);
	if (net && net->mib.icmpv6_statistics[0])
		SNMP_INC_STATS(net->mib.icmpv6_statistics, field);
}

// Same rules as icmpv6_count, but slot indexes the separate per-message counters.
void icmpv6msg_count(net *net, inet6_dev *idev, int slot)
{
	if (idev && idev->stats.icmpv6msg[0])
		SNMP_INC_STATS(idev->stats.icmpv6msg, slot);
	if (net && net->mib.icmpv6msg_statistics[0])
		SNMP_INC_STATS(net->mib.icmpv6msg_statistics, slot);
}

}  // extern "C"
