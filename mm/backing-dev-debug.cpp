// The backing devices' statistics in debugfs: bdi/<device>/stats, one record of lines per
// device. Apart from the devices' registration so that its users need no debugfs.
#include <asm/page_types.h>
#include <quorv/backing-dev.h>
#include <quorv/debugfs.h>
#include <quorv/fs.h>
#include <quorv/seq_file.h>
#include <quorv/spinlock.h>
#include <quorv/writeback.h>

namespace {

// Publishes each device's write-back figures as a read-only debugfs file. Registration passes the
// device as the file's data; opening it hands that pointer to the seq_file, and the show routine
// counts inodes and prints the limits afresh for each read-out. The shared root directory is made
// on first need, and while there is none, registration leaves the device without entries.
dentry *bdi_debug_root;

// A page is 2^(PAGE_SHIFT - 10) kB: with 4 KiB pages the shift is 2, so 3 pages give 12.
inline unsigned long kb(unsigned long pages) { return pages << (PAGE_SHIFT - 10); }

// Walks the whole list, so the cost grows with its length; the caller must hold the lock that
// keeps it still.
unsigned long count_entries(const list_head *head)
{
	unsigned long n = 0;
	for (const list_head *pos = head->next; pos != head; pos = pos->next)
		n++;
	return n;
}

// The per-CPU counter is read approximately and may dip below zero; the positive read clamps that
// to 0, which the unsigned cast would otherwise turn into a huge number.
unsigned long bdi_stat_positive(backing_dev_info *bdi, bdi_stat_item item)
{
	return (unsigned long)percpu_counter_read_positive(&bdi->bdi_stat[item]);
}

int bdi_debug_stats_show(seq_file *m, void *)
{
	auto *bdi = (backing_dev_info *)m->private_;
	unsigned long nr_wb = 0, nr_dirty = 0, nr_io = 0, nr_more_io = 0;
	// Keeps inodes from moving between the three lists while they are counted; dropped before the
	// limits are computed and printed.
	spin_lock(&inode_lock);
	bdi_writeback *wb;
	list_for_each_entry (wb, &bdi->wb_list, list) {
		nr_wb++;
		nr_dirty += count_entries(&wb->b_dirty);
		nr_io += count_entries(&wb->b_io);
		nr_more_io += count_entries(&wb->b_more_io);
	}
	spin_unlock(&inode_lock);

	unsigned long background_thresh, dirty_thresh, bdi_thresh;
	get_dirty_limits(&background_thresh, &dirty_thresh, &bdi_thresh, bdi);
	seq_printf(m,
		   "BdiWriteback:     %8lu kB\n"
		   "BdiReclaimable:   %8lu kB\n"
		   "BdiDirtyThresh:   %8lu kB\n"
		   "DirtyThresh:      %8lu kB\n"
		   "BackgroundThresh: %8lu kB\n"
		   "WritebackThreads: %8lu\n"
		   "b_dirty:          %8lu\n"
		   "b_io:             %8lu\n"
		   "b_more_io:        %8lu\n"
		   "bdi_list:         %8u\n"
		   "state:            %8lx\n"
		   "wb_mask:          %8lx\n"
		   "wb_list:          %8u\n"
		   "wb_cnt:           %8u\n",
		   kb(bdi_stat_positive(bdi, BDI_WRITEBACK)), kb(bdi_stat_positive(bdi, BDI_RECLAIMABLE)),
		   kb(bdi_thresh), kb(dirty_thresh), kb(background_thresh), nr_wb, nr_dirty, nr_io,
		   nr_more_io, !list_empty(&bdi->bdi_list), bdi->state, bdi->wb_mask,
		   !list_empty(&bdi->wb_list), bdi->wb_cnt);
	return 0;
}

int bdi_debug_stats_open(inode *inode, file *file)
{
	return single_open(file, bdi_debug_stats_show, inode->i_private);
}

const file_operations bdi_debug_stats_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = bdi_debug_stats_open,
	.release = single_release,
};

}  // namespace

extern "C" {

// The class may be set up before debugfs is: the first device to register makes it then.
void bdi_debug_init(void)
{
	if (!bdi_debug_root && debugfs_initialized())
		bdi_debug_root = debugfs_create_dir("bdi", nullptr);
}

void bdi_debug_register(backing_dev_info *bdi, const char *name)
{
	bdi_debug_init();
	if (!bdi_debug_root)
		return;
	bdi->debug_dir = debugfs_create_dir(name, bdi_debug_root);
	bdi->debug_stats = debugfs_create_file("stats", 0444, bdi->debug_dir, bdi, &bdi_debug_stats_fops);
}

void bdi_debug_unregister(backing_dev_info *bdi)
{
	// The file goes first, since debugfs_remove does not take away a directory that still has
	// entries.
	debugfs_remove(bdi->debug_stats);
	debugfs_remove(bdi->debug_dir);
	bdi->debug_stats = bdi->debug_dir = nullptr;
}

}  // extern "C"
