// /proc/net of IPv6: sockstat6 with the namespace's sockets in use, snmp6 with its counters,
// dev_snmp6/NAME with a device's, and if_inet6 with every address in hash order.
#include <quorv/addrconf.h>
#include <quorv/anycast.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/icmpv6.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/ipv6_sock.h>
#include <quorv/proc_fs.h>
#include <quorv/raw6.h>
#include <quorv/seq_file.h>
#include <quorv/seq_file_net.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/sprintf.h>
#include <quorv/udp6.h>

#include "addrconf_internal.h"

namespace {

struct snmp_item {
	const char *name;
	int entry;
};

const snmp_item snmp6_ipstats_list[] = {
	{"Ip6InReceives", IPSTATS_MIB_INPKTS},
	{"Ip6InHdrErrors", IPSTATS_MIB_INHDRERRORS},
	{"Ip6InTooBigErrors", IPSTATS_MIB_INTOOBIGERRORS},
	{"Ip6InNoRoutes", IPSTATS_MIB_INNOROUTES},
	{"Ip6InAddrErrors", IPSTATS_MIB_INADDRERRORS},
	{"Ip6InUnknownProtos", IPSTATS_MIB_INUNKNOWNPROTOS},
	{"Ip6InTruncatedPkts", IPSTATS_MIB_INTRUNCATEDPKTS},
	{"Ip6InDiscards", IPSTATS_MIB_INDISCARDS},
	{"Ip6InDelivers", IPSTATS_MIB_INDELIVERS},
	{"Ip6OutForwDatagrams", IPSTATS_MIB_OUTFORWDATAGRAMS},
	{"Ip6OutRequests", IPSTATS_MIB_OUTPKTS},
	{"Ip6OutDiscards", IPSTATS_MIB_OUTDISCARDS},
	{"Ip6OutNoRoutes", IPSTATS_MIB_OUTNOROUTES},
	{"Ip6ReasmTimeout", IPSTATS_MIB_REASMTIMEOUT},
	{"Ip6ReasmReqds", IPSTATS_MIB_REASMREQDS},
	{"Ip6ReasmOKs", IPSTATS_MIB_REASMOKS},
	{"Ip6ReasmFails", IPSTATS_MIB_REASMFAILS},
	{"Ip6FragOKs", IPSTATS_MIB_FRAGOKS},
	{"Ip6FragFails", IPSTATS_MIB_FRAGFAILS},
	{"Ip6FragCreates", IPSTATS_MIB_FRAGCREATES},
	{"Ip6InMcastPkts", IPSTATS_MIB_INMCASTPKTS},
	{"Ip6OutMcastPkts", IPSTATS_MIB_OUTMCASTPKTS},
	{"Ip6InOctets", IPSTATS_MIB_INOCTETS},
	{"Ip6OutOctets", IPSTATS_MIB_OUTOCTETS},
	{"Ip6InMcastOctets", IPSTATS_MIB_INMCASTOCTETS},
	{"Ip6OutMcastOctets", IPSTATS_MIB_OUTMCASTOCTETS},
	{"Ip6InBcastOctets", IPSTATS_MIB_INBCASTOCTETS},
	{"Ip6OutBcastOctets", IPSTATS_MIB_OUTBCASTOCTETS},
};

const snmp_item snmp6_icmp6_list[] = {
	{"Icmp6InMsgs", ICMP6_MIB_INMSGS},
	{"Icmp6InErrors", ICMP6_MIB_INERRORS},
	{"Icmp6OutMsgs", ICMP6_MIB_OUTMSGS},
};

const snmp_item snmp6_udp6_list[] = {
	{"Udp6InDatagrams", UDP_MIB_INDATAGRAMS},
	{"Udp6NoPorts", UDP_MIB_NOPORTS},
	{"Udp6InErrors", UDP_MIB_INERRORS},
	{"Udp6OutDatagrams", UDP_MIB_OUTDATAGRAMS},
};

const snmp_item snmp6_udplite6_list[] = {
	{"UdpLite6InDatagrams", UDP_MIB_INDATAGRAMS},
	{"UdpLite6NoPorts", UDP_MIB_NOPORTS},
	{"UdpLite6InErrors", UDP_MIB_INERRORS},
	{"UdpLite6OutDatagrams", UDP_MIB_OUTDATAGRAMS},
};

const char *icmp6type2name(int type)
{
	switch (type) {
	case ICMPV6_DEST_UNREACH:
		return "DestUnreachs";
	case ICMPV6_PKT_TOOBIG:
		return "PktTooBigs";
	case ICMPV6_TIME_EXCEED:
		return "TimeExcds";
	case ICMPV6_PARAMPROB:
		return "ParmProblems";
	case ICMPV6_ECHO_REQUEST:
		return "Echos";
	case ICMPV6_ECHO_REPLY:
		return "EchoReplies";
	case ICMPV6_MGM_QUERY:
		return "GroupMembQueries";
	case ICMPV6_MGM_REPORT:
		return "GroupMembResponses";
	case ICMPV6_MGM_REDUCTION:
		return "GroupMembReductions";
	case NDISC_ROUTER_SOLICITATION:
		return "RouterSolicits";
	case NDISC_ROUTER_ADVERTISEMENT:
		return "RouterAdvertisements";
	case NDISC_NEIGHBOUR_SOLICITATION:
		return "NeighborSolicits";
	case NDISC_NEIGHBOUR_ADVERTISEMENT:
		return "NeighborAdvertisements";
	case NDISC_REDIRECT:
		return "Redirects";
	case ICMPV6_MLD2_REPORT:
		return "MLDv2Reports";
	default:
		return nullptr;
	}
}

void seq_items(seq_file *seq, void **mib, const snmp_item *items, size_t n)
{
	for (size_t i = 0; i < n; i++)
		seq_printf(seq, "%-32s\t%lu\n", items[i].name,
			   snmp_fold_field(mib, items[i].entry));
}

void snmp6_seq_show_icmpv6msg(seq_file *seq, void **mib)
{
	char name[32];
	for (int out = 0; out < 2; out++) {
		for (int type = 0; type < 256; type++) {
			if (!icmp6type2name(type))
				continue;
			snprintf(name, sizeof(name), "Icmp6%s%s", out ? "Out" : "In", icmp6type2name(type));
			seq_printf(seq, "%-32s\t%lu\n", name,
				   snmp_fold_field(mib, type + out * 256));
		}
	}
	for (int i = 0; i < ICMP6MSG_MIB_MAX; i++) {
		unsigned long val = snmp_fold_field(mib, i);
		if (!val)
			continue;
		snprintf(name, sizeof(name), "Icmp6%sType%u", i & 0x100 ? "Out" : "In", i & 0xff);
		seq_printf(seq, "%-32s\t%lu\n", name, val);
	}
}

int snmp6_seq_show(seq_file *seq, void *)
{
	const netns_mib &mib = ((net *)seq->private_)->mib;
	seq_items(seq, (void **)mib.ipv6_statistics, snmp6_ipstats_list, sizeof(snmp6_ipstats_list) / sizeof(snmp_item));
	seq_items(seq, (void **)mib.icmpv6_statistics, snmp6_icmp6_list, sizeof(snmp6_icmp6_list) / sizeof(snmp_item));
	snmp6_seq_show_icmpv6msg(seq, (void **)mib.icmpv6msg_statistics);
	seq_items(seq, (void **)mib.udp_stats_in6, snmp6_udp6_list, sizeof(snmp6_udp6_list) / sizeof(snmp_item));
	seq_items(seq, (void **)mib.udplite_stats_in6, snmp6_udplite6_list,
		  sizeof(snmp6_udplite6_list) / sizeof(snmp_item));
	return 0;
}

int snmp6_seq_open(inode *inode, file *file) { return single_open_net(inode, file, snmp6_seq_show); }

const file_operations snmp6_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = snmp6_seq_open,
	.release = single_release_net,
};

int snmp6_dev_seq_show(seq_file *seq, void *)
{
	auto *idev = (inet6_dev *)seq->private_;
	seq_printf(seq, "%-32s\t%u\n", "ifIndex", idev->dev->ifindex);
	seq_items(seq, (void **)idev->stats.ipv6, snmp6_ipstats_list, sizeof(snmp6_ipstats_list) / sizeof(snmp_item));
	seq_items(seq, (void **)idev->stats.icmpv6, snmp6_icmp6_list, sizeof(snmp6_icmp6_list) / sizeof(snmp_item));
	snmp6_seq_show_icmpv6msg(seq, (void **)idev->stats.icmpv6msg);
	return 0;
}

int snmp6_dev_seq_open(inode *inode, file *file) { return single_open(file, snmp6_dev_seq_show, proc_inode_data(inode)); }

const file_operations snmp6_dev_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = snmp6_dev_seq_open,
	.release = single_release,
};

int sockstat6_seq_show(seq_file *seq, void *)
{
	net *net = (struct net *)seq->private_;  // a single-record file keeps the namespace itself
	seq_printf(seq, "TCP6: inuse %d\n", sock_prot_inuse_get(net, &tcpv6_prot));
	seq_printf(seq, "UDP6: inuse %d\n", sock_prot_inuse_get(net, &udpv6_prot));
	seq_printf(seq, "UDPLITE6: inuse %d\n", sock_prot_inuse_get(net, &udplitev6_prot));
	seq_printf(seq, "RAW6: inuse %d\n", sock_prot_inuse_get(net, &rawv6_prot));
	seq_printf(seq, "FRAG6: inuse %d memory %d\n", ip6_frag_nqueues(net), ip6_frag_mem(net));
	return 0;
}

int sockstat6_seq_open(inode *inode, file *file) { return single_open_net(inode, file, sockstat6_seq_show); }

const file_operations sockstat6_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sockstat6_seq_open,
	.release = single_release_net,
};

// /proc/net/if_inet6: the hash read lock is held from start to stop.
struct if6_iter_state {
	seq_net_private p;
	int bucket;
};

inet6_ifaddr *if6_get(seq_file *seq, loff_t pos)
{
	auto *state = (if6_iter_state *)seq->private_;
	net *net = seq_file_net(seq);
	for (state->bucket = 0; state->bucket < IN6_ADDR_HSIZE; state->bucket++) {
		for (inet6_ifaddr *ifa = inet6_addr_lst[state->bucket]; ifa; ifa = ifa->lst_next) {
			if (dev_net(ifa->idev->dev) != net)
				continue;
			if (pos-- == 0)
				return ifa;
		}
	}
	return nullptr;
}

void *if6_seq_start(seq_file *seq, loff_t *pos)
{
	read_lock_bh(&addrconf_hash_lock);
	return if6_get(seq, *pos);
}

void *if6_seq_next(seq_file *seq, void *, loff_t *pos)
{
	++*pos;
	return if6_get(seq, *pos);
}

void if6_seq_stop(seq_file *, void *) { read_unlock_bh(&addrconf_hash_lock); }

int if6_seq_show(seq_file *seq, void *v)
{
	auto *ifp = (inet6_ifaddr *)v;
	seq_printf(seq, "%pi6 %02x %02x %02x %02x %8s\n", &ifp->addr, ifp->idev->dev->ifindex, ifp->prefix_len,
		   ifp->scope, ifp->flags, ifp->idev->dev->name);
	return 0;
}

const seq_operations if6_seq_ops = {
	.start = if6_seq_start,
	.stop = if6_seq_stop,
	.next = if6_seq_next,
	.show = if6_seq_show,
};

int if6_seq_open(inode *inode, file *file) { return seq_open_net(inode, file, &if6_seq_ops, sizeof(if6_iter_state)); }

const file_operations if6_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = if6_seq_open,
	.release = seq_release_net,
};

int ipv6_proc_init_net(net *net)
{
	if (!proc_net_fops_create(net, "sockstat6", 0444, &sockstat6_seq_fops))
		return -ENOMEM;
	if (!proc_net_fops_create(net, "snmp6", 0444, &snmp6_seq_fops))
		goto err_sockstat6;
	net->ipv6.proc_net_devsnmp6 = proc_mkdir("dev_snmp6", net->proc_net);
	if (!net->ipv6.proc_net_devsnmp6)
		goto err_snmp6;
	if (!proc_net_fops_create(net, "if_inet6", 0444, &if6_fops))
		goto err_dir;
	if (ac6_proc_init(net))
		goto err_if6;
	return 0;
err_if6:
	proc_net_remove(net, "if_inet6");
err_dir:
	proc_net_remove(net, "dev_snmp6");
	net->ipv6.proc_net_devsnmp6 = nullptr;
err_snmp6:
	proc_net_remove(net, "snmp6");
err_sockstat6:
	proc_net_remove(net, "sockstat6");
	return -ENOMEM;
}

void ipv6_proc_exit_net(net *net)
{
	ac6_proc_exit(net);
	proc_net_remove(net, "if_inet6");
	proc_net_remove(net, "dev_snmp6");
	net->ipv6.proc_net_devsnmp6 = nullptr;
	proc_net_remove(net, "snmp6");
	proc_net_remove(net, "sockstat6");
}

pernet_operations ipv6_proc_ops = {
	.list = {},
	.init = ipv6_proc_init_net,
	.exit = ipv6_proc_exit_net,
};

}  // namespace

extern "C" {

int snmp6_register_dev(inet6_dev *idev)
{
	if (!idev || !idev->dev)
		return -EINVAL;
	net *net = dev_net(idev->dev);
	if (!net->ipv6.proc_net_devsnmp6)
		return -ENOENT;
	proc_dir_entry *p = proc_create_data(idev->dev->name, 0444, net->ipv6.proc_net_devsnmp6, &snmp6_dev_seq_fops, idev);
	if (!p)
		return -ENOMEM;
	idev->stats.proc_dir_entry = p;
	return 0;
}

int snmp6_unregister_dev(inet6_dev *idev)
{
	net *net = dev_net(idev->dev);
	if (!net->ipv6.proc_net_devsnmp6)
		return -ENOENT;
	if (!idev->stats.proc_dir_entry)
		return -EINVAL;
	remove_proc_entry(idev->stats.proc_dir_entry->name, net->ipv6.proc_net_devsnmp6);
	idev->stats.proc_dir_entry = nullptr;
	return 0;
}

int ipv6_misc_proc_init(void) { return register_pernet_subsys(&ipv6_proc_ops); }

void ipv6_misc_proc_exit(void) { unregister_pernet_subsys(&ipv6_proc_ops); }

}  // extern "C"
