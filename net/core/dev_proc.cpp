// /proc/net/dev, dev_mcast, softnet_stat and ptype: each interface of the reader's namespace with
// its counters, the multicast addresses each listens to, each CPU's receive counts, and the
// packet handlers the namespace can see.
#include <quorv/byteorder.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/proc_fs.h>
#include <quorv/rcupdate.h>
#include <quorv/seq_file_net.h>
#include <quorv/wireless.h>

extern "C" {
// Presents interface, multicast, per-CPU receive and packet handler tables as seq_file reports.
// Each open sets up an iterator whose start takes the lock, whose next advances the position and
// whose stop releases the lock, so entries stay valid while they are shown. The dev and dev_mcast
// reports share one iterator over the namespace's devices, where position 0 is the header and
// position 1 the first device. The per-CPU report uses the CPU number as position and takes no
// lock. The proc entries are created and removed with each network namespace.
void *dev_seq_at(seq_file *seq, loff_t pos)
{
	if (!pos)
		return SEQ_START_TOKEN;
	loff_t off = 1;
	net_device *dev;
	for_each_netdev(seq_file_net(seq), dev)
		if (off++ == pos)
			return dev;
	return nullptr;
}

// Steps along the list from the current entry instead of counting from the start, which relies on
// dev_base_lock being held since dev_seq_start. The position advances even at the end, so a later
// read starts past the last device.
void *dev_seq_after(seq_file *seq, void *v, loff_t *pos)
{
	net *ns = seq_file_net(seq);
	++*pos;
	list_head *next = v == SEQ_START_TOKEN ? ns->dev_base_head.next
					       : ((net_device *)v)->dev_list.next;
	// The list is circular: arriving back at its head means there are no more devices.
	return next == &ns->dev_base_head ? nullptr : list_entry(next, net_device, dev_list);
}
}

namespace {

// Takes the lock even if no entry is found; seq_file calls stop in that case too, which releases
// it.
void *dev_seq_start(seq_file *seq, loff_t *pos)
{
	read_lock(&dev_base_lock);
	return dev_seq_at(seq, *pos);
}

void dev_seq_stop(seq_file *, void *) { read_unlock(&dev_base_lock); }

// Some columns are sums: drop includes missed packets, frame adds length, overrun, CRC and framing
// errors, and carrier adds aborted, window and heartbeat errors.
void dev_seq_printf_stats(seq_file *seq, net_device *dev)
{
	const net_device_stats *s = dev_get_stats(dev);
	seq_printf(seq, "%6s:%8lu %7lu %4lu %4lu %4lu %5lu %10lu %9lu %8lu %7lu %4lu %4lu %4lu %5lu %7lu %10lu\n",
		   dev->name, s->rx_bytes, s->rx_packets, s->rx_errors,
		   s->rx_dropped + s->rx_missed_errors, s->rx_fifo_errors,
		   s->rx_length_errors + s->rx_over_errors + s->rx_crc_errors + s->rx_frame_errors,
		   s->rx_compressed, s->multicast, s->tx_bytes, s->tx_packets, s->tx_errors,
		   s->tx_dropped, s->tx_fifo_errors, s->collisions,
		   s->tx_carrier_errors + s->tx_aborted_errors + s->tx_window_errors +
			   s->tx_heartbeat_errors,
		   s->tx_compressed);
}

int dev_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN)
		seq_puts(seq, "Inter-|   Receive                                                |  Transmit\n"
			      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n");
	else
		dev_seq_printf_stats(seq, (net_device *)v);
	return 0;
}

const seq_operations dev_seq_ops = {
	.start = dev_seq_start,
	.stop = dev_seq_stop,
	.next = dev_seq_after,
	.show = dev_seq_show,
};

// Prints one line per multicast address, so a device without any yields no output. The header
// position prints nothing, as this report has no heading.
int dev_mc_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN)
		return 0;
	auto *dev = (net_device *)v;
	// Keeps the address list from changing during the walk; it nests inside the dev_base_lock
	// taken by start.
	spin_lock_bh(&dev->addr_list_lock);
	for (dev_addr_list *da = dev->mc_list; da; da = da->next) {
		seq_printf(seq, "%-4d %-15s %-5d %-5d ", dev->ifindex, dev->name, da->da_users,
			   da->da_gusers);
		// Two digits per byte, without separators: 01 00 5e 00 00 01 appears as 01005e000001.
		for (int i = 0; i < da->da_addrlen; i++)
			seq_printf(seq, "%02x", da->da_addr[i]);
		seq_putc(seq, '\n');
	}
	spin_unlock_bh(&dev->addr_list_lock);
	return 0;
}

const seq_operations dev_mc_seq_ops = {
	.start = dev_seq_start,
	.stop = dev_seq_stop,
	.next = dev_seq_after,
	.show = dev_mc_seq_show,
};

int dev_seq_open(inode *inode, file *file)
{
	return seq_open_net(inode, file, &dev_seq_ops, sizeof(seq_net_private));
}

const file_operations dev_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = dev_seq_open,
	.release = seq_release_net,
};

int dev_mc_seq_open(inode *inode, file *file)
{
	return seq_open_net(inode, file, &dev_mc_seq_ops, sizeof(seq_net_private));
}

const file_operations dev_mc_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = dev_mc_seq_open,
	.release = seq_release_net,
};

// /proc/net/softnet_stat: one line per online CPU, the position its number; the same in every
// namespace.
void *softnet_online(loff_t *pos)
{
	// Moves the position itself past offline CPUs. With CPUs 0 and 2 online, position 1 becomes 2,
	// and the next step goes on from 3.
	for (; *pos < nr_cpu_ids; ++*pos)
		if (cpu_online((unsigned int)*pos))
			return (void *)netdev_rx_stat((int)*pos);
	return nullptr;
}

void *softnet_seq_start(seq_file *, loff_t *pos) { return softnet_online(pos); }

void *softnet_seq_next(seq_file *, void *, loff_t *pos)
{
	++*pos;
	return softnet_online(pos);
}

void softnet_seq_stop(seq_file *, void *) {}

int softnet_seq_show(seq_file *seq, void *v)
{
	auto *s = (const netif_rx_stats *)v;
	// Nine columns, of which the fourth to eighth are constant zeros, so the collision count stays
	// in the ninth place for readers that go by column.
	seq_printf(seq, "%08x %08x %08x %08x %08x %08x %08x %08x %08x\n", s->total, s->dropped, s->time_squeeze, 0,
		   0, 0, 0, 0, s->cpu_collision);
	return 0;
}

const seq_operations softnet_seq_ops = {
	.start = softnet_seq_start,
	.stop = softnet_seq_stop,
	.next = softnet_seq_next,
	.show = softnet_seq_show,
};

// Opened without a namespace, hence the plain seq_release in its file operations; the other
// reports pair seq_open_net with seq_release_net.
int softnet_seq_open(inode *, file *file) { return seq_open(file, &softnet_seq_ops); }

const file_operations softnet_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = softnet_seq_open,
	.release = seq_release,
};

// /proc/net/ptype: the taps, then the protocol handlers, that are not bound to another
// namespace's device.
packet_type *ptype_at(net *ns, loff_t pos)
{
	// Round 0 walks the taps, and round i walks hash bucket i - 1, which is why the bound is
	// inclusive.
	for (unsigned int i = 0; i <= PTYPE_HASH_SIZE; i++) {
		list_head *head = i ? netdev_ptype_hash(i - 1) : netdev_ptype_all();
		packet_type *pt;
		// The position is counted down only for visible handlers, because the right side of the &&
		// is skipped for the others. With pos 1 the second visible handler is returned.
		list_for_each_entry(pt, head, list)
			if ((!pt->dev || dev_net(pt->dev) == ns) && pos-- == 0)
				return pt;
	}
	return nullptr;
}

// Position 0 is the heading, so handler n sits at position n + 1. The RCU read lock taken here
// lasts until stop.
void *ptype_seq_start(seq_file *seq, loff_t *pos)
{
	rcu_read_lock();
	return *pos ? ptype_at(seq_file_net(seq), *pos - 1) : SEQ_START_TOKEN;
}

// Searches again from the beginning for each entry, using only the position and not the previous
// entry.
void *ptype_seq_next(seq_file *seq, void *, loff_t *pos)
{
	++*pos;
	return ptype_at(seq_file_net(seq), *pos - 1);
}

void ptype_seq_stop(seq_file *, void *) { rcu_read_unlock(); }

int ptype_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "Type Device      Function\n");
		return 0;
	}
	auto *pt = (packet_type *)v;
	// The type is stored in network byte order, so the constant is converted for comparison and
	// the value converted back for printing; IPv4 shows as 0800.
	if (pt->type == htons(ETH_P_ALL))
		seq_puts(seq, "ALL ");
	else
		seq_printf(seq, "%04x", ntohs(pt->type));
	seq_printf(seq, " %-8s %pF\n", pt->dev ? pt->dev->name : "", (void *)pt->func);
	return 0;
}

const seq_operations ptype_seq_ops = {
	.start = ptype_seq_start,
	.stop = ptype_seq_stop,
	.next = ptype_seq_next,
	.show = ptype_seq_show,
};

int ptype_seq_open(inode *inode, file *file)
{
	return seq_open_net(inode, file, &ptype_seq_ops, sizeof(seq_net_private));
}

const file_operations ptype_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ptype_seq_open,
	.release = seq_release_net,
};

// Creates the entries in order, and a failure at any step removes those already made, so a
// namespace gets all of them or none. Any failure, the wireless one included, is returned as
// -ENOMEM.
int dev_proc_net_init(net *ns)
{
	if (!proc_net_fops_create(ns, "dev", S_IRUGO, &dev_seq_fops))
		return -ENOMEM;
	if (!proc_net_fops_create(ns, "dev_mcast", S_IRUGO, &dev_mc_seq_fops))
		goto out_dev;
	if (!proc_net_fops_create(ns, "softnet_stat", S_IRUGO, &softnet_seq_fops))
		goto out_mcast;
	if (!proc_net_fops_create(ns, "ptype", S_IRUGO, &ptype_seq_fops))
		goto out_softnet;
	if (wext_proc_init(ns))
		goto out_ptype;
	return 0;

// The labels fall through in reverse order of creation, so each jump enters at the last entry that
// exists.
out_ptype:
	proc_net_remove(ns, "ptype");
out_softnet:
	proc_net_remove(ns, "softnet_stat");
out_mcast:
	proc_net_remove(ns, "dev_mcast");
out_dev:
	proc_net_remove(ns, "dev");
	return -ENOMEM;
}

// Undoes a complete dev_proc_net_init, last entry first.
void dev_proc_net_exit(net *ns)
{
	wext_proc_exit(ns);
	proc_net_remove(ns, "ptype");
	proc_net_remove(ns, "softnet_stat");
	proc_net_remove(ns, "dev_mcast");
	proc_net_remove(ns, "dev");
}

pernet_operations dev_proc_ops = {
	.init = dev_proc_net_init,
	.exit = dev_proc_net_exit,
};

}  // namespace

// Registration runs the init method for the namespaces that already exist and again for each one
// created later.
extern "C" int dev_proc_init(void) { return register_pernet_subsys(&dev_proc_ops); }
