// /proc/net/dev: each interface of the reader's namespace with its counters.
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file_net.h>

namespace {

void *dev_seq_start(seq_file *seq, loff_t *pos)
{
	read_lock(&dev_base_lock);
	if (!*pos)
		return SEQ_START_TOKEN;
	loff_t off = 1;
	net_device *dev;
	for_each_netdev(seq_file_net(seq), dev)
		if (off++ == *pos)
			return dev;
	return nullptr;
}

void *dev_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	net *ns = seq_file_net(seq);
	++*pos;
	list_head *next = v == SEQ_START_TOKEN ? ns->dev_base_head.next
					       : ((net_device *)v)->dev_list.next;
	return next == &ns->dev_base_head ? nullptr : list_entry(next, net_device, dev_list);
}

void dev_seq_stop(seq_file *, void *) { read_unlock(&dev_base_lock); }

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
	.next = dev_seq_next,
	.show = dev_seq_show,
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

int dev_proc_net_init(net *ns)
{
	return proc_net_fops_create(ns, "dev", S_IRUGO, &dev_seq_fops) ? 0 : -ENOMEM;
}

void dev_proc_net_exit(net *ns) { proc_net_remove(ns, "dev"); }

pernet_operations dev_proc_ops = {
	.init = dev_proc_net_init,
	.exit = dev_proc_net_exit,
};

}  // namespace

extern "C" int dev_proc_init(void) { return register_pernet_subsys(&dev_proc_ops); }
