// MLD in each namespace: the control socket its packets are allocated on, /proc/net/igmp6
// with every group of every device, and /proc/net/mcfilter6 with every source of them.
#include <quorv/errno.h>
#include <quorv/inet_sock.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/seq_file_net.h>
#include <quorv/time.h>

namespace {

// Calls show(dev, group) for every group of every device of the file's namespace, each
// device's groups under its lock.
template <typename Show>
void each_group(seq_file *seq, Show show)
{
	auto *net = (struct net *)seq->private_;  // a single-record file keeps the namespace itself
	net_device *dev;
	read_lock(&dev_base_lock);
	for_each_netdev(net, dev) {
		inet6_dev *idev = __in6_dev_get(dev);
		if (!idev)
			continue;
		read_lock_bh(&idev->lock);
		for (ifmcaddr6 *mc = idev->mc_list; mc; mc = mc->next)
			show(dev, mc);
		read_unlock_bh(&idev->lock);
	}
	read_unlock(&dev_base_lock);
}

int igmp6_show(seq_file *seq, void *)
{
	each_group(seq, [seq](net_device *dev, ifmcaddr6 *mc) {
		long left = (mc->mca_flags & MAF_TIMER_RUNNING) ? jiffies_to_clock_t((long)(mc->mca_timer.expires - jiffies))
								 : 0;
		seq_printf(seq, "%-4d %-15s %pi6 %5d %08X %ld\n", dev->ifindex, dev->name, &mc->mca_addr, mc->mca_users,
			   mc->mca_flags, left);
	});
	return 0;
}

// Every source of every group, with how many joins include and exclude it.
int mcfilter6_show(seq_file *seq, void *)
{
	seq_printf(seq, "%3s %6s %32s %32s %6s %6s\n", "Idx", "Device", "Multicast Address", "Source Address", "INC",
		   "EXC");
	each_group(seq, [seq](net_device *dev, ifmcaddr6 *mc) {
		spin_lock_bh(&mc->mca_lock);
		for (const ip6_sf_list *psf = mc->mca_sources; psf; psf = psf->sf_next)
			seq_printf(seq, "%3d %6.6s %pi6 %pi6 %6lu %6lu\n", dev->ifindex, dev->name, &mc->mca_addr,
				   &psf->sf_addr, psf->sf_count[MCAST_INCLUDE], psf->sf_count[MCAST_EXCLUDE]);
		spin_unlock_bh(&mc->mca_lock);
	});
	return 0;
}

int igmp6_open(inode *inode, file *file) { return single_open_net(inode, file, igmp6_show); }
int mcfilter6_open(inode *inode, file *file) { return single_open_net(inode, file, mcfilter6_show); }

const file_operations igmp6_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = igmp6_open,
	.release = single_release_net,
};

const file_operations mcfilter6_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = mcfilter6_open,
	.release = single_release_net,
};

int igmp6_net_init(net *net)
{
	int err = inet_ctl_sock_create(&net->ipv6.igmp_sk, AF_INET6, SOCK_RAW, NEXTHDR_ICMP, net);
	if (err < 0) {
		printk(KERN_ERR "Failed to initialize the IGMP6 control socket (err %d).\n", err);
		return err;
	}
	inet6_sk(net->ipv6.igmp_sk)->hop_limit = 1;
	err = -ENOMEM;
	if (!proc_net_fops_create(net, "igmp6", 0444, &igmp6_fops))
		goto out_sock;
	if (!proc_net_fops_create(net, "mcfilter6", 0444, &mcfilter6_fops))
		goto out_igmp6;
	return 0;
out_igmp6:
	proc_net_remove(net, "igmp6");
out_sock:
	sk_release_kernel(net->ipv6.igmp_sk);
	net->ipv6.igmp_sk = nullptr;
	return err;
}

void igmp6_net_exit(net *net)
{
	proc_net_remove(net, "mcfilter6");
	proc_net_remove(net, "igmp6");
	sk_release_kernel(net->ipv6.igmp_sk);
	net->ipv6.igmp_sk = nullptr;
}

pernet_operations igmp6_net_ops = {
	.list = {},
	.init = igmp6_net_init,
	.exit = igmp6_net_exit,
};

}  // namespace

extern "C" {

int igmp6_init(void) { return register_pernet_subsys(&igmp6_net_ops); }
void igmp6_cleanup(void) { unregister_pernet_subsys(&igmp6_net_ops); }

}  // extern "C"
