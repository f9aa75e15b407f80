// /proc/cpuinfo: one record per processor, from the processor code's sequence.
#include <asm/processor.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>

#include "internal.h"

namespace {

int cpuinfo_open(inode *, file *file) { return seq_open(file, &cpuinfo_op); }

const file_operations proc_cpuinfo_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = cpuinfo_open,
	.release = seq_release,
};

int __init proc_cpuinfo_init(void)
{
	proc_create("cpuinfo", 0, &glob_proc_root, &proc_cpuinfo_operations);
	return 0;
}
fs_initcall(proc_cpuinfo_init);

}  // namespace
