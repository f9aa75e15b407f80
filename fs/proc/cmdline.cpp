// /proc/cmdline: the kernel command line saved at boot; a container reads a fixed "quiet".
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/ve.h>

#include "internal.h"

namespace {

int cmdline_proc_show(seq_file *m, void *)
{
	const char *text = ve_is_super(get_exec_env()) ? saved_command_line : "quiet";
	seq_printf(m, "%s\n", text ? text : "");
	return 0;
}

int cmdline_proc_open(inode *, file *file) { return single_open(file, cmdline_proc_show, nullptr); }

const file_operations cmdline_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = cmdline_proc_open,
	.release = single_release,
};

int __init proc_cmdline_init(void)
{
	proc_create("cmdline", 0, &glob_proc_root, &cmdline_proc_fops);
	return 0;
}
fs_initcall(proc_cmdline_init);

}  // namespace
