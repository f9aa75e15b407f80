// /proc/net/wireless: the statistics of each wireless device of the reader's namespace.
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/proc_fs.h>
#include <quorv/rtnetlink.h>
#include <quorv/seq_file_net.h>
#include <quorv/wireless.h>

namespace {

iw_statistics *wireless_stats(net_device *dev)
{
	auto *def = (iw_handler_def *)dev->wireless_handlers;
	if (!def)
		return nullptr;
	if (def->get_wireless_stats)
		return def->get_wireless_stats(dev);
	static iw_statistics zero;  // wireless, but without statistics
	zero = {};
	return &zero;
}

char fresh(const iw_quality &q, u8 bit) { return q.updated & bit ? '.' : ' '; }

int dbm(const iw_quality &q, u8 value) { return q.updated & IW_QUAL_DBM ? value - 256 : value; }

void wireless_seq_printf_stats(seq_file *seq, net_device *dev)
{
	iw_statistics *s = wireless_stats(dev);
	if (!s)
		return;
	const iw_quality &q = s->qual;
	seq_printf(seq, "%6s: %04x  %3d%c  %3d%c  %3d%c  %6d %6d %6d %6d %6d   %6d\n", dev->name,
		   s->status, q.qual, fresh(q, IW_QUAL_QUAL_UPDATED), dbm(q, q.level),
		   fresh(q, IW_QUAL_LEVEL_UPDATED), dbm(q, q.noise), fresh(q, IW_QUAL_NOISE_UPDATED),
		   s->discard.nwid, s->discard.code, s->discard.fragment, s->discard.retries,
		   s->discard.misc, s->miss_beacon);
	s->qual.updated &= ~IW_QUAL_ALL_UPDATED;
}

void *wireless_seq_start(seq_file *seq, loff_t *pos)
{
	rtnl_lock();
	return dev_seq_at(seq, *pos);
}

void wireless_seq_stop(seq_file *, void *) { rtnl_unlock(); }

int wireless_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN)
		seq_printf(seq, "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
				" face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | %d\n",
			   WIRELESS_EXT);
	else
		wireless_seq_printf_stats(seq, (net_device *)v);
	return 0;
}

const seq_operations wireless_seq_ops = {
	.start = wireless_seq_start,
	.stop = wireless_seq_stop,
	.next = dev_seq_after,
	.show = wireless_seq_show,
};

int wireless_seq_open(inode *inode, file *file)
{
	return seq_open_net(inode, file, &wireless_seq_ops, sizeof(seq_net_private));
}

const file_operations wireless_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = wireless_seq_open,
	.release = seq_release_net,
};

} // namespace

extern "C" int wext_proc_init(net *net)
{
	return proc_net_fops_create(net, "wireless", S_IRUGO, &wireless_seq_fops) ? 0 : -ENOMEM;
}

extern "C" void wext_proc_exit(net *net) { proc_net_remove(net, "wireless"); }
