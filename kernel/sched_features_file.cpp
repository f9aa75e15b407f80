// The debugfs file sched_features: the scheduler's feature bits shown by name and switched
// one at a time; apart from the scheduler's debug views so that their users need no debugfs.
#include <quorv/debugfs.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/sched_debug.h>
#include <quorv/seq_file.h>

extern "C" int sched_feat_open(inode *, file *filp)
{
	return single_open(filp, sched_feat_show, nullptr);
}

namespace {
const file_operations sched_feat_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = sched_feat_write,
	.open = sched_feat_open,
	.release = single_release,
};
}  // namespace

extern "C" int sched_init_debug(void)
{
	debugfs_create_file("sched_features", 0644, nullptr, nullptr, &sched_feat_fops);
	return 0;
}
late_initcall(sched_init_debug);
