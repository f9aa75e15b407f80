// /proc/net/igmp and /proc/net/mcfilter: the groups of every interface of the reader's
// namespace with their users and report timers, and every source of their filters.
#include "igmp_internal.h"

#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file_net.h>

namespace {

// The version comes from igmp_version, so V1 or V2 also appears when the configuration forces it,
// without such a router having been heard.
const char *querier(const in_device *in_dev)
{
	switch (igmp_version(in_dev)) {
	case 1: return "V1";
	case 2: return "V2";
	default: return "V3";
	}
}

void show_groups(seq_file *seq, net_device *dev, in_device *in_dev)
{
	read_lock_bh(&in_dev->mc_list_lock);
	// An interface with no groups gets no heading, and the loop below then prints nothing either.
	if (in_dev->mc_list)
		seq_printf(seq, "%d\t%-10s: %5d %7s\n", dev->ifindex, dev->name, in_dev->mc_count, querier(in_dev));
	for (ip_mc_list *im = in_dev->mc_list; im; im = im->next) {
		// The time left is converted from jiffies to user clock ticks and printed in hex. An idle
		// timer shows 0, since its expires value is stale.
		unsigned long left = im->tm_running ? (unsigned long)jiffies_to_clock_t((long)(im->timer.expires - jiffies)) : 0;
		seq_printf(seq, "\t\t\t\t%08X %5d %d:%08lX\t\t%d\n", im->multiaddr, im->users, im->tm_running, left,
			   im->reporter);
	}
	read_unlock_bh(&in_dev->mc_list_lock);
}

void show_sources(seq_file *seq, net_device *dev, in_device *in_dev)
{
	read_lock_bh(&in_dev->mc_list_lock);
	for (ip_mc_list *im = in_dev->mc_list; im; im = im->next) {
		// The group's lock keeps its source list and counts steady while they are printed. A group
		// without sources adds no line.
		spin_lock_bh(&im->lock);
		for (ip_sf_list *psf = im->sources; psf; psf = psf->sf_next)
			seq_printf(seq, "%3d %6.6s 0x%08x 0x%08x %6lu %6lu\n", dev->ifindex, dev->name,
				   ntohl(im->multiaddr), ntohl(psf->sf_inaddr), psf->sf_count[MCAST_INCLUDE],
				   psf->sf_count[MCAST_EXCLUDE]);
		spin_unlock_bh(&im->lock);
	}
	read_unlock_bh(&in_dev->mc_list_lock);
}

void for_each_in_dev(seq_file *seq, void (*show)(seq_file *, net_device *, in_device *))
{
	net *ns = (net *)seq->private_;
	// This lock keeps the device list stable during the walk. A device without IPv4 state is
	// skipped, and the reference from in_dev_get is returned after each show.
	read_lock(&dev_base_lock);
	net_device *dev;
	for_each_netdev(ns, dev) {
		in_device *in_dev = in_dev_get(dev);
		if (!in_dev)
			continue;
		show(seq, dev, in_dev);
		in_dev_put(in_dev);
	}
	read_unlock(&dev_base_lock);
}

int igmp_show(seq_file *seq, void *)
{
	seq_puts(seq, "Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter\n");
	for_each_in_dev(seq, show_groups);
	return 0;
}

int mcfilter_show(seq_file *seq, void *)
{
	seq_printf(seq, "%3s %6s %10s %10s %6s %6s\n", "Idx", "Device", "MCA", "SRC", "INC", "EXC");
	for_each_in_dev(seq, show_sources);
	return 0;
}

int igmp_open(inode *inode, file *file) { return single_open_net(inode, file, igmp_show); }
int mcfilter_open(inode *inode, file *file) { return single_open_net(inode, file, mcfilter_show); }

const file_operations igmp_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = igmp_open,
	.release = single_release_net,
};

const file_operations mcfilter_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = mcfilter_open,
	.release = single_release_net,
};

int igmp_net_init(net *ns)
{
	if (!proc_net_fops_create(ns, "igmp", 0444, &igmp_fops))
		return -ENOMEM;
	// If the second entry fails the first is removed, so a failed init leaves no entry behind.
	if (!proc_net_fops_create(ns, "mcfilter", 0444, &mcfilter_fops)) {
		proc_net_remove(ns, "igmp");
		return -ENOMEM;
	}
	return 0;
}

void igmp_net_exit(net *ns)
{
	proc_net_remove(ns, "mcfilter");
	proc_net_remove(ns, "igmp");
}

pernet_operations igmp_net_ops = {
	.init = igmp_net_init,
	.exit = igmp_net_exit,
};

}  // namespace

// Registering the operations runs igmp_net_init for existing namespaces and for later ones as they
// are created.
extern "C" int igmp_mc_proc_init(void) { return register_pernet_subsys(&igmp_net_ops); }
