// The SNMP counter pairs of every network namespace: allocated with the namespace, folded over
// CPUs by the statistics files.
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/net_namespace.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/snmp.h>

// Gives each network namespace its own set of SNMP counters, each kept as two per-CPU blocks, and
// sums them when read. Registering the pernet operations makes the set-up run for a namespace when
// it starts and the release run when it ends. Set-up is all or nothing: either all seven pairs
// exist or none does. Readers get a total by passing a pair and a field index to the fold, which
// needs the pair to be still allocated.
int snmp_mib_init(void *ptr[2], size_t mibsize)
{
	ptr[0] = __alloc_percpu(mibsize, __alignof__(unsigned long));
	if (!ptr[0])
		return -ENOMEM;
	ptr[1] = __alloc_percpu(mibsize, __alignof__(unsigned long));
	if (!ptr[1]) {
		free_percpu(ptr[0]);
		// A failed call leaves nothing to free, so the caller's error path releases only the pairs
		// allocated before this one.
		ptr[0] = nullptr;
		return -ENOMEM;
	}
	return 0;
}

void snmp_mib_free(void *ptr[2])
{
	BUG_ON(ptr == nullptr);
	free_percpu(ptr[0]);
	free_percpu(ptr[1]);
	ptr[0] = ptr[1] = nullptr;
}

unsigned long snmp_fold_field(void *mib[2], int offt)
{
	unsigned long res = 0;
	int cpu;
	for_each_possible_cpu(cpu) {
		// The offset counts unsigned longs, not bytes. Possible CPUs are walked rather than online
		// ones, so counts made on a CPU that has gone offline stay in the total.
		res += per_cpu_ptr((unsigned long *)mib[0], cpu)[offt];
		res += per_cpu_ptr((unsigned long *)mib[1], cpu)[offt];
	}
	return res;
}

namespace {

template <typename M>
int mib_init(M **pair)
{
	return snmp_mib_init((void **)pair, sizeof(M));
}

template <typename M>
void mib_free(M **pair)
{
	snmp_mib_free((void **)pair);
}

int ipv4_mib_init_net(net *net)
{
	netns_mib &m = net->mib;
	if (mib_init(m.tcp_statistics))
		goto err_tcp;
	if (mib_init(m.ip_statistics))
		goto err_ip;
	if (mib_init(m.net_statistics))
		goto err_net;
	if (mib_init(m.udp_statistics))
		goto err_udp;
	if (mib_init(m.udplite_statistics))
		goto err_udplite;
	if (mib_init(m.icmp_statistics))
		goto err_icmp;
	if (mib_init(m.icmpmsg_statistics))
		goto err_icmpmsg;
	// The constant TCP values, in the process-context block of this CPU.
	TCP_ADD_STATS_USER(net, TCP_MIB_RTOALGORITHM, 1);
	// Added once, on one CPU: the fold sums over CPUs, so adding it on four would read as 800.
	TCP_ADD_STATS_USER(net, TCP_MIB_RTOMIN, 200);
	TCP_ADD_STATS_USER(net, TCP_MIB_RTOMAX, 120000);
	TCP_ADD_STATS_USER(net, TCP_MIB_MAXCONN, -1UL);
	return 0;

// The labels undo in reverse and fall through: if the UDP pair fails, err_udp frees the net, IP
// and TCP pairs.
err_icmpmsg:
	mib_free(m.icmp_statistics);
err_icmp:
	mib_free(m.udplite_statistics);
err_udplite:
	mib_free(m.udp_statistics);
err_udp:
	mib_free(m.net_statistics);
err_net:
	mib_free(m.ip_statistics);
err_ip:
	mib_free(m.tcp_statistics);
err_tcp:
	return -ENOMEM;
}

void ipv4_mib_exit_net(net *net)
{
	netns_mib &m = net->mib;
	mib_free(m.icmpmsg_statistics);
	mib_free(m.icmp_statistics);
	mib_free(m.udplite_statistics);
	mib_free(m.udp_statistics);
	mib_free(m.net_statistics);
	mib_free(m.ip_statistics);
	mib_free(m.tcp_statistics);
}

pernet_operations ipv4_mib_ops = {
	.list = {},
	.init = ipv4_mib_init_net,
	.exit = ipv4_mib_exit_net,
};

}  // namespace

int init_ipv4_mibs(void) { return register_pernet_subsys(&ipv4_mib_ops); }
