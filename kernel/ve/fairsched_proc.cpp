// /proc/fairsched and /proc/fairsched2: the nodes as they were when the file was opened, in
// the old hierarchical layout (version 2.6) and the flat one (version 2.7).
#include <quorv/fairsched.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/libfs.h>
#include <quorv/proc_fs.h>
#include <quorv/slab.h>

namespace {
// The snapshot taken at open.
struct fairsched_text {
	int len;
	char buf[];
};

// Room for the text of nodes + 16 records, three rows each in the old layout; the snapshot is
// charged to the reader.
constexpr int FAIRSCHED_ROW = 160;
constexpr int FAIRSCHED_HEAD = 2 * FAIRSCHED_ROW;

int fairsched_open(file *file, bool long_format)
{
	int size = FAIRSCHED_HEAD + (fairsched_nr_nodes + 16) * 3 * FAIRSCHED_ROW;
	auto *t = static_cast<fairsched_text *>(kmalloc(sizeof(fairsched_text) + size, GFP_KERNEL | GFP_UBC));
	if (!t)
		return -ENOMEM;
	int len = fairsched_show(t->buf, size, long_format);
	if (len < 0) {
		kfree(t);
		return len;
	}
	t->len = len;
	file->private_data = t;
	return 0;
}

int fairsched_open_v26(inode *, file *file) { return fairsched_open(file, true); }
int fairsched_open_v27(inode *, file *file) { return fairsched_open(file, false); }

ssize_t fairsched_read(file *file, char __user *buf, size_t count, loff_t *ppos)
{
	auto *t = static_cast<fairsched_text *>(file->private_data);
	return simple_read_from_buffer(buf, count, ppos, t->buf, t->len);
}

int fairsched_release(inode *, file *file)
{
	kfree(file->private_data);
	return 0;
}

const file_operations fairsched_v26_fops = {
	.llseek = generic_file_llseek,
	.read = fairsched_read,
	.open = fairsched_open_v26,
	.release = fairsched_release,
};

const file_operations fairsched_v27_fops = {
	.llseek = generic_file_llseek,
	.read = fairsched_read,
	.open = fairsched_open_v27,
	.release = fairsched_release,
};

int fairsched_proc_init(void)
{
	proc_create("fairsched", S_IFREG | 0444, &glob_proc_root, &fairsched_v26_fops);
	proc_create("fairsched2", S_IFREG | 0444, &glob_proc_root, &fairsched_v27_fops);
	return 0;
}
}  // namespace

__initcall(fairsched_proc_init);
