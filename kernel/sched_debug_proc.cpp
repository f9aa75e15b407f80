// /proc/sched_debug: the scheduler's whole-system dump as a file. Apart from the printers so
// that their console users do not pull in /proc.
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/proc_fs.h>
#include <quorv/sched_debug.h>
#include <quorv/seq_file.h>

namespace {

void sched_debug_to_seq(seq_file *m, const char *text, unsigned int len) { seq_write(m, text, len); }

int sched_debug_open(inode *, file *filp) { return single_open(filp, sched_debug_show, nullptr); }

const file_operations sched_debug_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sched_debug_open,
	.release = single_release,
};

int __init init_sched_debug_procfs(void)
{
	// The printers write into files through this hook; /proc/<pid>/sched shares it.
	sched_debug_seq_write = sched_debug_to_seq;
	if (!proc_create("sched_debug", 0444, nullptr, &sched_debug_fops))
		return -ENOMEM;
	return 0;
}
__initcall(init_sched_debug_procfs);

}  // namespace
